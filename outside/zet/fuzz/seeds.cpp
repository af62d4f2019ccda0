// Writes the seed corpus of the archive fuzz targets: small 7z and zip archives made with the
// setup builder's packer, holding folders, empty files, long and non-ASCII names, stored and
// compressed, and zip entries encrypted with the fuzz targets' password "pw".
//   zet_seeds CORPUS-FOLDER
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "zet/pack.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The trees packed into each kind of archive.
void MakeTrees(const fs::path& root) {
    WriteFile(root / "single" / "a.txt", "hello, archive\n");

    const fs::path mixed = root / "mixed";
    std::string binary;
    for (int i = 0; i < 600; ++i) binary += static_cast<char>((i * 37) & 0xFF);
    WriteFile(mixed / "dir" / "sub" / "data.bin", binary);
    WriteFile(mixed / "dir" / "empty.txt", "");
    fs::create_directories(mixed / "empty folder");
    WriteFile(mixed / (std::string(150, 'L') + ".txt"), "long name");
    WriteFile(mixed / "gr\xC3\xBC\xC3\x9F" "e" / "na\xC3\xAFve \xE2\x98\x83.txt", "non-ASCII names");
    WriteFile(mixed / "readme.txt", std::string(2000, 'r'));

    fs::create_directories(root / "empty");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zet_seeds CORPUS-FOLDER\n";
        return 1;
    }
    const fs::path corpus = argv[1];
    const fs::path trees = fs::temp_directory_path() / ("zet_seeds_" + std::to_string(::getpid()));
    fs::remove_all(trees);
    MakeTrees(trees);
    fs::create_directories(corpus);

    struct Kind {
        const char* name;
        zet::pack::Options options;
    };
    const std::vector<Kind> kinds = {
        {"7z-lzma2", {"7zip", "", ""}},
        {"7z-store", {"7zip", "", "7zip:compression=copy"}},
        {"7z-deflate", {"7zip", "", "7zip:compression=deflate"}},
        {"zip-deflate", {"zip", "", ""}},
        {"zip-store", {"zip", "", "zip:compression=store"}},
        {"zip-aes", {"zip", "pw", ""}},
        {"zip-aes-store", {"zip", "pw", "zip:compression=store"}},
    };
    int failures = 0;
    for (const char* tree : {"single", "mixed", "empty"})
        for (const auto& kind : kinds) {
            const fs::path out = corpus / (std::string(tree) + "-" + kind.name + (kind.options.format == "zip" ? ".zip" : ".7z"));
            std::string error;
            if (!zet::pack::PackFolder(trees / tree, out, kind.options, &error)) {
                std::cerr << "zet_seeds: " << out << ": " << error << "\n";
                ++failures;
            }
        }
    fs::remove_all(trees);
    return failures ? 1 : 0;
}
