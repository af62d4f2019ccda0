// Fuzz target of the whole-or-nothing extraction into a user's folder: an archive of arbitrary
// bytes extracted over a folder that holds the user's files, stopped after a number of entries
// the input chooses. A failed or stopped extraction leaves the folder exactly as it was (names,
// bytes) and no kept copy behind; a finished one keeps every user file it was not told to
// replace. Input: a flags byte (bit 0 keep the archive's folders, bit 1 overwrite all, bits 2-7
// the entry after which the progress stops it, 63: never), then the archive. A user's file may be
// replaced only with the overwrite flag, and never goes missing.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "install/WholeExtraction.h"
#include "fuzz_machine.h"
#include "machine/paths.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Base() {
    static const fs::path base = machine::fuzz::OwnBase("tvx_whole_");
    return base;
}

using machine::fuzz::Finding;

std::string Bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below a host folder: folders by name, files with their bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        out[rel] = it->is_directory() ? std::string("folder") : "file " + Bytes(it->path());
    }
    return out;
}

int gStopAfter = 63;
int32_t Progress(const char*, int32_t done, int32_t, int32_t, int32_t) { return gStopAfter != 63 && done > gStopAfter ? 0 : 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const fs::path base = Base();
    const bool keepPaths = data[0] & 1, overwriteAll = data[0] & 2;
    gStopAfter = data[0] >> 2;
    const fs::path dest = machine::ResolveAnsi("C:\\dest").host;
    const fs::path keep = machine::ResolveAnsi("C:\\keep").host;
    std::error_code ec;
    fs::remove_all(dest, ec);
    fs::remove_all(keep, ec);
    fs::create_directories(dest / "sub", ec);
    std::ofstream(dest / "a.txt", std::ios::binary) << "the user's a.txt";
    std::ofstream(dest / "sub" / "b.txt", std::ios::binary) << "the user's b.txt";
    std::ofstream(machine::ResolveAnsi("C:\\input.arc").host, std::ios::binary)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    const auto before = Tree(dest);
    std::string error;
    const bool ok = tarvex::ExtractArchiveWhole("C:\\input.arc", "", "C:\\dest", keepPaths, overwriteAll, "C:\\keep",
                                                error, &Progress);
    const auto after = Tree(dest);
    if (!ok) {
        if (after != before) Finding("a failed extraction left the folder changed: " + error);
        if (!Tree(keep).empty()) Finding("a failed extraction left a kept copy: " + error);
        if (error.empty()) Finding("a failed extraction without an error text");
    } else {
        // A finished extraction replaces a user's file only with the overwrite flag, and
        // removes none, with it or without.
        for (const auto& [name, what] : before) {
            if (what.rfind("file ", 0) != 0) continue;
            const auto now = after.find(name);
            if (now == after.end() || now->second.rfind("file ", 0) != 0)
                Finding("a user's file went missing: " + name);
            if (!overwriteAll && now->second != what) Finding("a user's file was replaced without the overwrite flag: " + name);
        }
    }
    (void)base;
    return 0;
}
