// Writes the package fuzzer's seeds into the folder given: small packages built with wixl (an
// embedded cabinet, a 64-bit one) and a cabinet made by gcab.
#include <filesystem>
#include <iostream>

#include "msi/testing.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    namespace fs = std::filesystem;
    const fs::path corpus = argv[1];
    const fs::path work = corpus / "work";
    fs::create_directories(work);
    try {
        msi::test::TPackageSpec plain;
        msi::test::BuildPackage(work, "plain.msi", plain);
        msi::test::TPackageSpec wide;
        wide.platform = "x64";
        wide.win64Component = true;
        wide.files = {{"one.dll", "1"}, {"two.dat", std::string(300, 'x')}};
        msi::test::BuildPackage(work, "wide.msi", wide);
        msi::test::TPackageSpec external;
        external.embedCab = false;
        msi::test::BuildPackage(work, "external.msi", external);
        for (const char* f : {"plain.msi", "wide.msi", "external.msi", "data1.cab"})
            fs::copy_file(work / f, corpus / f, fs::copy_options::overwrite_existing);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
