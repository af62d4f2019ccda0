// The installed .NET Framework folders and the global assembly cache through the framework's
// assembly cache library. The framework root and folders are read once and kept for the rest
// of the run; the cache object lives for one assembly action.
#pragma once

#include <cstdint>
#include <string>

#include "fusion/fusion.h"
#include "win32/types.h"

namespace tarvex::sys {

// InstallRoot of HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\.NETFramework with a trailing
// backslash, read in the view of RegViewFlag and kept per view after the first successful
// read; empty when it cannot be read.
std::string DotNetInstallRoot();

// The folder of a framework version with a trailing backslash: 0 v1.1.4322, 1 v2.0.50727,
// 2 v4.0.30319, 3 the newest of them that is present. A version is present when its policy
// key opens in the engine's default view. Empty (and looked up again next time) when absent.
std::string DotNetFrameworkDir(int32_t request);

// Forgets the kept root and folders (at the end of the engine's run).
void ClearDotNetFolders();

// The assembly cache of the newest framework: its library "Fusion.dll" loaded from framework
// folder 3 and the cache interface it hands out. Without either, both operations fail.
class TAssemblyCacheInfo {
public:
    TAssemblyCacheInfo();
    ~TAssemblyCacheInfo();
    TAssemblyCacheInfo(const TAssemblyCacheInfo&) = delete;
    TAssemblyCacheInfo& operator=(const TAssemblyCacheInfo&) = delete;

    bool HasCache() const { return cache_ != nullptr; }
    // Installs the file with a reference of the identifier: force refresh when forced, else
    // refresh. True when the cache does not report a failure.
    bool InstallAssembly(const std::string& path, const std::string& identifier, bool force);
    // Removes the assembly of the display name, dropping the identifier's reference unless
    // without_reference is set. True when the cache does not report a failure.
    bool UninstallAssembly(const std::string& name, const std::string& identifier, bool without_reference);

private:
    HMODULE library_ = nullptr;
    IAssemblyCache* cache_ = nullptr;
};

}  // namespace tarvex::sys
