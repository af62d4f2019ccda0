// Puts .NET Framework versions on a test machine: the framework's registry keys (InstallRoot
// and one policy key per version, in the 32-bit view of the engine unless told otherwise)
// and, when given, a copy of the assembly cache library in the newest version's folder.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "machine/testing.h"
#include "win32/registry.h"

namespace dotnettest {

inline const char* const kVersionFolders[] = {"v1.1.4322", "v2.0.50727", "v4.0.30319"};
inline const char* const kPolicyKeys[] = {"v1.1", "v2.0", "v4.0"};

inline void WriteString(REGSAM view, const std::string& key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | view,
                        nullptr, &k, nullptr) != 0)
        return;
    if (name) RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
}

// versions: 0 v1.1, 1 v2.0, 2 v4.0. fusion: the host path of the library to copy in.
inline void InstallFramework(const machine::test::ScopedMachine& m, std::initializer_list<int> versions,
                             const std::string& fusion = {}, REGSAM view = 0,
                             const std::string& root = "C:\\Windows\\Microsoft.NET\\Framework") {
    WriteString(view, "SOFTWARE\\Microsoft\\.NETFramework", "InstallRoot", root);
    int newest = -1;
    for (int v : versions) {
        WriteString(view, std::string("SOFTWARE\\Microsoft\\.NETFramework\\Policy\\") + kPolicyKeys[v], nullptr, {});
        std::filesystem::create_directories(m.Host(root + "\\" + kVersionFolders[v]));
        if (v > newest) newest = v;
    }
    if (!fusion.empty() && newest >= 0)
        std::filesystem::copy_file(fusion, m.Host(root + "\\" + kVersionFolders[newest]) / "Fusion.dll",
                                   std::filesystem::copy_options::overwrite_existing);
}

}  // namespace dotnettest
