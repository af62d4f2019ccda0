// Fuzz target of the installer service's package reading, as a run reads a package before it
// changes anything: first the child-process probe the service runs, then, when the probe
// found the package readable, the database's tables and summary, its embedded streams and
// the cabinets among them. An input starting with "MSCF" is read as a cabinet alone.
//
// The database library may fall over on a damaged file; the service's probe exists for that,
// so such a fall is the probe's answer (a damaged package), not a finding. A finding is a
// fault of this project's code: in the reader after a probe that succeeded, or a probe that
// does not answer.
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "msi/leak_suppressions.h"
#include "msi/package.h"

TVX_MSI_LEAK_SUPPRESSIONS

namespace {

// The service's probe, run from a child of the fuzzer that has the fuzzer's crash handling
// taken off: the probe's own child inherits the default handlers, so a fall of the database
// library ends it as it would end the service's child, and the probe answers "damaged".
bool ProbeSaysReadable(const std::string& path) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        __sanitizer_set_death_callback(nullptr);
        for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(sig, SIG_DFL);
        _exit(msi::ProbePackage(path) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) __builtin_trap();
    // The probe itself must always answer.
    if (!WIFEXITED(status)) __builtin_trap();
    return WEXITSTATUS(status) == 0;
}

}  // namespace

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
    if (!ProbeSaysReadable(path)) {
        std::remove(path.c_str());
        return 0;
    }
    msi::TPackage package;
    // The reader in this process, as the service reads a package its probe accepted.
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
