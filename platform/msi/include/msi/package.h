// What the installer service reads of a package, apart from running it: the property string
// of a run, the tables it carries out and the cabinets of its files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "win32/types.h"

namespace msi {

// NAME=VALUE terms separated by blanks; a value in double quotes may hold blanks, and a
// doubled quote inside the quotes is one quote. False (ERROR_INVALID_PARAMETER for the
// caller) for an open quote, a term without "=" or an empty name.
bool ParsePropertyString(std::string_view text, std::vector<std::pair<std::string, std::string>>& properties);

// One table as text: column names and rows (a null field is the empty text).
struct TTable {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    int32_t Column(std::string_view name) const;  // -1 when absent
};

// The tables the service carries out, the summary information it reads, and the names of
// the package's streams.
struct TPackage {
    std::string path;
    std::string packageCode;  // summary information property 9
    std::string templateText;  // property 7
    int32_t wordCount = 0;     // property 15
    std::map<std::string, TTable> tables;  // absent tables are empty
    std::vector<std::string> streams;
    const TTable& Table(const std::string& name) const;
    std::string Property(const std::string& name) const;  // the Property table's value
};

// Reads a package without running it: 0, ERROR_INSTALL_PACKAGE_OPEN_FAILED (no database) or
// ERROR_INSTALL_PACKAGE_INVALID (a table the service needs is damaged, or a file or folder
// row names a path outside its folder).
// The database library can fall over on a damaged file, so the package is first read by the
// probe program beside the library, a process of its own (ProbePackage); a probe that does not
// end normally, or cannot be started, means a damaged package. A file this process's probe found
// readable is not probed again while it stays the same file, unchanged since.
UINT ReadPackage(const std::string& hostPath, TPackage& package);
UINT ReadPackageDirect(const std::string& hostPath, TPackage& package);
UINT ProbePackage(const std::string& hostPath);
// The probe's work, in the calling process: 0 readable, 1 no database, 2 damaged.
int ProbeDirect(const std::string& hostPath);

// A cabinet's files by name; false for a damaged cabinet.
bool ReadCabinet(const std::vector<uint8_t>& bytes, std::map<std::string, std::vector<uint8_t>>& files);

// The bytes of an embedded stream of the package; false when there is none.
bool ReadPackageStream(const std::string& hostPath, const std::string& name, std::vector<uint8_t>& bytes);

// The long name of a "short|long" file or folder name (the name itself when it has no "|").
std::string LongName(const std::string& name);
// A name that stays inside its folder: not empty, not "." or "..", no separator or colon.
bool IsPlainName(const std::string& name);

}  // namespace msi
