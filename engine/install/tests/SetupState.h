// The state of a built setup's folder, for tests that run one setup several times: a setup is
// built again only when its listing or this state changed since its last build.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tvxtest {

// Every entry of the setup's support and data folders and the setup's own files (setup and
// setup.res) in `folder`: its name, kind, size and times of its last write and change.
inline std::string FolderState(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::string state;
    const auto add = [&](const fs::path& p) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) return;
        state += p.string() + '|' + std::to_string(st.st_mode) + '|' + std::to_string(st.st_size) + '|' +
                 std::to_string(st.st_ino) + '|' + std::to_string(st.st_mtim.tv_sec) + '.' +
                 std::to_string(st.st_mtim.tv_nsec) + '|' + std::to_string(st.st_ctim.tv_sec) + '.' +
                 std::to_string(st.st_ctim.tv_nsec) + '\n';
    };
    for (const char* name : {"setup", "setup.res", "support", "data"}) {
        const fs::path p = folder / name;
        add(p);
        std::error_code ec;
        if (!fs::is_directory(p, ec)) continue;
        for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) add(it->path());
    }
    return state;
}

}  // namespace tvxtest
