// Writes the seed corpus of the whole-extraction fuzz target: small archives packed here (a
// flags byte in front), some with a damaged entry, each with every flag combination.
//   whole_seeds CORPUS-FOLDER
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "zet/pack.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: whole_seeds CORPUS-FOLDER\n";
        return 1;
    }
    const fs::path corpus = argv[1];
    fs::create_directories(corpus);
    // The process id keeps the work folders of parallel runs apart.
    const fs::path work = fs::temp_directory_path() / ("whole_seeds_" + std::to_string(::getpid()));
    // The first two names are also the user's files in the fuzz target's destination, so they
    // collide when folders are kept; the others are new there.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"a.txt", "from the archive"}, {"sub/b.txt", "the archive's b"}, {"sub/deeper/c.txt", "new"},
        {"z.txt", "The text of the last entry, which must arrive unchanged or not at all."}};
    for (const auto& [name, text] : entries) {
        fs::create_directories((work / "src" / name).parent_path());
        std::ofstream(work / "src" / name, std::ios::binary) << text;
    }
    int n = 0;
    for (const char* format : {"7zip", "zip"}) {
        zet::pack::Options o;
        o.format = format;
        // Stored uncompressed, so the entry's text stands readable in the archive and the search
        // below can find it.
        o.compression = std::string(format) + ":compression=store";
        if (!zet::pack::PackFolder(work / "src", work / "a.arc", o)) {
            std::cerr << "whole_seeds: cannot pack " << format << "\n";
            return 1;
        }
        std::ifstream in(work / "a.arc", std::ios::binary);
        const std::string sound{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::string damaged = sound;
        const size_t at = damaged.find("must arrive");
        // Flipping the lowest bit turns "must" into "lust": the length stays, but the data no
        // longer fits its checksum.
        if (at != std::string::npos) damaged[at] ^= 0x01;
        for (const std::string& bytes : {sound, damaged})
            for (const unsigned char flags : {0x00, 0x01, 0x03, 0x07, 0xFF})
                std::ofstream(corpus / ("seed" + std::to_string(n++)), std::ios::binary)
                    << static_cast<char>(flags) << bytes;
    }
    fs::remove_all(work);
    return 0;
}
