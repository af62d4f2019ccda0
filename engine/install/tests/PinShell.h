// A machine whose shell can pin: Windows 7, the English verb captions, the user's
// Shell Folders value, and helpers to write shortcuts and look at pinned links.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "com/shell_link.h"
#include "machine/machine.h"
#include "machine/stores.h"
#include "machine/testing.h"
#include "win32/registry.h"

namespace pintest {

inline const char* const kPinnedFolder =
    "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\";

inline void PrepareShell(const machine::test::ScopedMachine& m) {
    machine::UpdateProfile([](machine::Profile& p) {
        p.major = 6;
        p.minor = 1;
    });
    for (const char* system : {"System32", "SysWOW64"}) {
        const std::filesystem::path folder = m.root() / "drive_c" / "Windows" / system / "en-US";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(TVX_SHELL_MUI_EN, folder / "shell32.dll.mui",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const std::string appData = "C:\\Users\\User\\AppData\\Roaming";
    RegSetValueExA(key, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(appData.c_str()),
                   static_cast<DWORD>(appData.size() + 1));
    RegCloseKey(key);
}

// A shortcut file to `target` (the target file is made too).
inline void WriteShortcut(const machine::test::ScopedMachine& m, const std::string& path, const std::string& target) {
    std::filesystem::create_directories(m.Host(path).parent_path());
    std::filesystem::create_directories(m.Host(target).parent_path());
    std::ofstream(m.Host(target)) << "program";
    com::shell_link::LinkData link;
    link.target = target;
    const std::vector<uint8_t> bytes = com::shell_link::Serialize(link);
    std::ofstream(m.Host(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The pinned link of that name in "TaskBar" or "StartMenu".
inline std::filesystem::path PinnedLink(const machine::test::ScopedMachine& m, const std::string& kind,
                                        const std::string& name) {
    return m.Host(std::string(kPinnedFolder) + kind + "\\" + name);
}

// The shell verbs run since `count` actions were recorded.
inline std::vector<std::pair<std::string, std::string>> ShellVerbsSince(size_t count) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto all = machine::RecordedActions();
    for (size_t i = count; i < all.size(); ++i)
        if (all[i].first == "ShellVerb") out.push_back(all[i]);
    return out;
}

}  // namespace pintest
