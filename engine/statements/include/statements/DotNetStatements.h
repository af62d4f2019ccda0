// The .NET assembly statements: "Install Assembly" (a payload statement on the native or
// installer road) and "Generate Native Images", "Run .NET Installer Class" and "Register
// Assembly", which run the framework's own tools directly; with the operations that write
// the carried assembly cache utility into the support folder and remove the assemblies an
// installer package lists, for "Remove Assemblies".
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "script/CommandTable.h"

namespace tarvex {

// Runs a framework tool below the Windows folder: the version 4.0 tool first, the version
// 2.0 tool when that did not give 0, the version 1.1 tool when that did not give 0 either
// (its result is not looked at). A tool that does not start gives -1 and moves the cascade
// on. The tool runs hidden in `folder` and is waited for.
void RunFrameworkTool(const std::string& tool, const std::string& parameters, const std::string& parametersV11,
                      const std::string& folder);

// The file a display name names in the assembly cache below the Windows folder (the first
// of the MSIL, 32-bit, 64-bit and plain caches that holds it), or the display name itself.
std::string ProbeAssemblyCache(const std::string& displayName);

// Write the carried utility and its files into the support folder (replacing what is
// there) and return the program's path. A file that cannot be written raises.
std::string ExtractGacUtility();
std::string ExtractGacUtility4();

// Removes every assembly the package lists from the assembly cache with the utility
// ("/u" and the quoted display name, in the utility's folder, hidden, waited for). The
// exit code of the last removal; 0 when nothing was run.
int32_t RemoveAssemblies(const std::string& packageFile, const std::string& utility);

std::span<const TCommandEntry> DotNetStatementRows();

}  // namespace tarvex
