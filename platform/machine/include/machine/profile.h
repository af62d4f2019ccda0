// The machine profile: what the stand-in Windows reports about itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace machine {

// Processor architectures as Windows numbers them.
constexpr uint16_t kArchX86 = 0;
constexpr uint16_t kArchIA64 = 6;
constexpr uint16_t kArchAMD64 = 9;

// Drive types as Windows numbers them.
constexpr uint32_t kDriveRemovable = 2;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kDriveRemote = 4;
constexpr uint32_t kDriveCdrom = 5;
constexpr uint32_t kDriveRamdisk = 6;

struct Profile {
  // Version record.
  uint32_t major = 10;
  uint32_t minor = 0;
  uint32_t build = 19045;
  uint32_t platform_id = 2;  // 2 = NT family, 1 = Windows 9x
  std::string csd_version;   // "Service Pack 3", empty for none
  uint16_t sp_major = 0;
  uint16_t sp_minor = 0;
  uint8_t product_type = 1;  // 1 workstation, 2 domain controller, 3 server
  uint16_t suite_mask = 0x100;

  // Architecture: the engine is a 32-bit program; under a 64-bit Windows it runs under WOW64.
  bool wow64 = true;
  uint16_t native_arch = kArchAMD64;

  std::string computer_name = "TARVEX-PC";
  std::string user_name = "User";
  std::string user_domain = "TARVEX-PC";

  // Token record.
  bool admin_member = true;   // member of Administrators
  bool elevated = true;       // the token is elevated (Vista and later)
  std::string integrity = "high";
  std::vector<uint32_t> groups = {544, 545};  // built-in group rids the token holds
  std::vector<std::string> privileges = {"SeShutdownPrivilege", "SeBackupPrivilege",
                                         "SeRestorePrivilege"};

  // Language.
  uint32_t user_lcid = 0x0409;
  uint32_t system_lcid = 0x0409;
  uint32_t ansi_code_page = 1252;
  uint32_t oem_code_page = 437;

  // Display.
  int32_t screen_width = 1920;
  int32_t screen_height = 1080;
  int32_t screen_dpi = 96;
  int32_t color_depth = 32;
  // Editions the system metrics report (SM_TABLETPC, SM_MEDIACENTER).
  bool tablet_pc = false;
  bool media_center = false;

  // Inside a virtual machine: the VMware backdoor port answers; the Virtual PC
  // instruction is handled. A physical machine has neither.
  bool vmware = false;
  bool virtual_pc = false;

  // The browser's version text, kept in the machine's registry as the value "Version" of
  // "SOFTWARE\Microsoft\Internet Explorer" (both views) whenever the profile is set.
  std::string browser_version = "11.0.19041.1";

  // Memory figures in bytes.
  uint64_t total_phys = 8ull << 30;
  uint64_t avail_phys = 4ull << 30;
  uint64_t total_page_file = 12ull << 30;
  uint64_t avail_page_file = 6ull << 30;
  uint64_t total_virtual = 4ull << 30;
  uint64_t avail_virtual = 3ull << 30;

  // Drives: letter -> drive type. Every drive has a folder drive_<letter> under the root.
  std::map<char, uint32_t> drives = {{'C', kDriveFixed}};
  // Drives whose free space is capped: letter -> the most free bytes the drive reports. A drive
  // not listed reports the host's own figure.
  std::map<char, uint64_t> drive_free;

  // Entry points bound at run time that this machine lacks, as "module!name".
  std::vector<std::string> missing_entries;

  // The desktop shell process ("explorer.exe", owner of the "Progman" window): whether it
  // runs, its integrity level, and the access that MAXIMUM_ALLOWED grants on its token and
  // on the duplicates of that token.
  bool shell_running = true;
  std::string shell_integrity = "medium";
  uint32_t shell_token_access = 0xF01FF;  // TOKEN_ALL_ACCESS

  // Desktop: keys held down (virtual-key codes), desktop composition, and whether the user
  // runs with visual themes (Windows XP and later draw themed only when this is on).
  std::vector<uint32_t> keys_down;
  bool dwm_composition = true;
  bool visual_themes = true;

  // The machine a fresh root gets: Windows 10 x64, engine under WOW64.
  static Profile Default() { return Profile{}; }
};

}  // namespace machine
