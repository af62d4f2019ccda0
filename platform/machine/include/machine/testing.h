// Test support: a fresh machine root in a temporary folder for the lifetime of
// one object. The process is pointed at it (TARVEX_MACHINE) and the machine is
// reopened; on destruction the previous root comes back and the folder goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "machine/paths.h"

namespace machine::test {

class ScopedMachine {
 public:
  ScopedMachine() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tvx-machine-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    if (const char* old = std::getenv("TARVEX_MACHINE")) previous_ = old;
    root_ = dir_ / "machine";
    ::setenv("TARVEX_MACHINE", root_.c_str(), 1);
    Reopen();
  }
  ~ScopedMachine() {
    Reopen();
    if (previous_)
      ::setenv("TARVEX_MACHINE", previous_->c_str(), 1);
    else
      ::unsetenv("TARVEX_MACHINE");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The host path of a Windows path on this machine.
  std::filesystem::path Host(std::string_view win_path) const { return ResolveUtf8(win_path).host; }

 private:
  std::filesystem::path dir_, root_;
  std::optional<std::string> previous_;
};

// A GoogleTest fixture whose every case runs on its own fresh machine.
class MachineTest : public ::testing::Test {
 protected:
  ScopedMachine machine_;
};

// A GoogleTest environment that gives a whole test program one fresh machine:
//   const auto* env = ::testing::AddGlobalTestEnvironment(new machine::test::FreshMachineEnvironment);
class FreshMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { machine_.emplace(); }
  void TearDown() override { machine_.reset(); }

 private:
  std::optional<ScopedMachine> machine_;
};

// A small file system of its own (tmpfs of `size`, e.g. "1m") mounted on the folder `at` for the
// object's lifetime, for moves across file systems and full disks; mounted() is false where this
// process may not mount one.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::filesystem::path& at, const std::string& size)
      : at_(at), mounted_(::mount("tvxtest", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
    // Mounted in the initialiser, so that mounted_ is set once and says whether it happened.
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_;
};

// A folder of the machine (drive C, or the whole root with its database) on a small tmpfs of
// `size` for the object's lifetime: the folder is moved aside, its contents are copied onto the
// small file system and, at the end, the folder as it was comes back. The machine is reopened
// both ways, so that its database is the one where the folder stands. mounted() is false (and
// the folder as it was) where this process may not mount one.
class ScopedSmallFolder {
 public:
  ScopedSmallFolder(const std::filesystem::path& folder, const std::string& size)
      : folder_(folder), saved_(folder.parent_path() / (folder.filename().string() + ".saved")) {
    Reopen();
    std::filesystem::rename(folder_, saved_);
    std::filesystem::create_directories(folder_);
    mounted_ = ::mount("tvxsmall", folder_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    if (mounted_) {
      std::filesystem::copy(saved_, folder_, std::filesystem::copy_options::recursive);
    } else {
      std::filesystem::remove(folder_);
      std::filesystem::rename(saved_, folder_);
    }
    Reopen();
  }
  ~ScopedSmallFolder() {
    if (!mounted_) return;
    Reopen();
    ::umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::rename(saved_, folder_, ec);
    Reopen();
  }
  ScopedSmallFolder(const ScopedSmallFolder&) = delete;
  ScopedSmallFolder& operator=(const ScopedSmallFolder&) = delete;
  bool mounted() const { return mounted_; }
  // The folder's contents as they were, beside the small file system.
  const std::filesystem::path& saved() const { return saved_; }

 private:
  std::filesystem::path folder_, saved_;
  bool mounted_ = false;
};

}  // namespace machine::test
