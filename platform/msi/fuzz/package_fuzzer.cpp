// Fuzz target of the installer service's package reading, as a run reads a package before it
// changes anything: the database's tables and summary, its embedded streams and the cabinets
// among them. An input starting with "MSCF" is read as a cabinet alone.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "msi/leak_suppressions.h"
#include "msi/package.h"

TVX_MSI_LEAK_SUPPRESSIONS

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, std::vector<uint8_t>> files;
    if (size >= 4 && data[0] == 'M' && data[1] == 'S' && data[2] == 'C' && data[3] == 'F') {
        msi::ReadCabinet(std::vector<uint8_t>(data, data + size), files);
        return 0;
    }
    static const std::string path = "/tmp/tvx-package-fuzz-" + std::to_string(getpid()) + ".msi";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    msi::TPackage package;
    // The reader itself (the run reads through a child-process probe first, which this leaves
    // out so that the reader's own faults are found here).
    const UINT result = msi::ReadPackageDirect(path, package);
    if (result != 0 && result != 1619 && result != 1620) __builtin_trap();
    if (result == 0) {
        // Whatever was accepted names no path outside its folder.
        const msi::TTable& file = package.Table("File");
        const int32_t c = file.Column("FileName");
        for (const auto& row : file.rows)
            if (c >= 0 && !msi::IsPlainName(msi::LongName(row[static_cast<size_t>(c)]))) __builtin_trap();
        for (const auto& stream : package.streams) {
            std::vector<uint8_t> bytes;
            if (msi::ReadPackageStream(path, stream, bytes) && bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'S')
                msi::ReadCabinet(bytes, files);
        }
    }
    std::remove(path.c_str());
    return 0;
}
