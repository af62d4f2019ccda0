// Fuzz target: extracting an archive of arbitrary bytes into a fresh folder. Whatever the
// archive holds, nothing may be created outside that folder and no link inside it may point
// outside; either is a finding (abort).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zet/zet.h"

namespace fs = std::filesystem;

namespace {

// <base>/input.arc is the archive; <base>/sandbox/dest the destination. The sandbox holds
// nothing but dest, and the base nothing but the archive and the sandbox.
const fs::path& Base() {
    static const fs::path base = [] {
        const char* tmp = std::getenv("TMPDIR");
        return fs::path(tmp ? tmp : "/tmp") / ("zet_xfuzz_" + std::to_string(::getpid()));
    }();
    return base;
}

[[noreturn]] void Escape(const std::string& what) {
    std::fprintf(stderr, "archive escaped its destination: %s\n", what.c_str());
    std::abort();
}

bool Inside(const fs::path& path, const fs::path& root) {
    const auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

void CheckTree(const fs::path& dest) {
    const fs::path base = Base();
    for (const auto& e : fs::directory_iterator(base))
        if (e.path().filename() != "input.arc" && e.path().filename() != "sandbox") Escape(e.path());
    for (const auto& e : fs::directory_iterator(base / "sandbox"))
        if (e.path().filename() != "dest") Escape(e.path());

    const fs::path root = fs::canonical(dest);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            const fs::path target = fs::read_symlink(it->path(), ec);
            const fs::path resolved = (target.is_absolute() ? target : it->path().parent_path() / target).lexically_normal();
            if (!Inside(fs::weakly_canonical(resolved, ec), root)) Escape(it->path().string() + " -> " + target.string());
        } else if (S_ISREG(st.st_mode)) {
            if (st.st_nlink > 1) Escape("hard link " + it->path().string());
        } else if (!S_ISDIR(st.st_mode)) {
            Escape("special file " + it->path().string());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int runs = 0;
    const fs::path base = Base();
    const fs::path dest = base / "sandbox" / "dest";
    std::error_code ec;
    fs::remove_all(base / "sandbox", ec);
    fs::create_directories(dest);
    const fs::path input = base / "input.arc";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Alternate between keeping the entries' folders and flattening them.
    const int32_t pathOption = (++runs & 1) ? ZET_KEEP_PATHS : ZET_NO_PATHS;
    ExtractArchive(input.c_str(), ZET_EXTRACT, dest.c_str(), nullptr, pathOption, "pw", nullptr, nullptr, nullptr,
                   nullptr);
    CheckTree(dest);
    return 0;
}
