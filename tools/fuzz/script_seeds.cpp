// Writes the seed corpus of the compiled-script fuzz target: every listing named on the
// command line compiled as the setup builder compiles it.
//   script_seeds CORPUS-FOLDER LISTING...
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "Listing.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: script_seeds CORPUS-FOLDER LISTING...\n";
        return 1;
    }
    const fs::path corpus = argv[1];
    fs::create_directories(corpus);
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const fs::path listing = argv[i];
        std::ifstream in(listing, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            const std::string compiled =
                tarvex::WriteCompiledScript(tvxbuild::ParseListing(text, listing.filename().string()));
            std::ofstream(corpus / (listing.stem().string() + ".tvc"), std::ios::binary) << compiled;
        } catch (const std::exception& e) {
            std::cerr << "script_seeds: " << listing << ": " << e.what() << "\n";
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
