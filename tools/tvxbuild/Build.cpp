// What the program tvxbuild does with its arguments (Build.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "Build.h"
#include "Listing.h"
#include "SetupMedia.h"
#include "install/ProductState.h"
#include "machine/codepage.h"
#include "rtl/exceptions.h"
#include "rtl/streams.h"
#include "script/StubImage.h"
#include "zet/pack.h"

namespace fs = std::filesystem;

namespace {

int Usage(std::ostream& err) {
    err << "usage: tvxbuild [--engine PATH] [--support FOLDER] [--messages FILE] [--script-only] LISTING OUTPUT\n"
                 "  --engine PATH     engine executable (default: tarvex beside tvxbuild)\n"
                 "  --support FOLDER  pack the folder as the support archive OUTPUT-without-extension.res\n"
                 "  --messages FILE   append the runtime message file to a copy of zet.lib beside OUTPUT\n"
                 "  --script-only     write the compiled script alone\n";
    return 2;
}

fs::path DefaultEngine() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "tarvex";
}

// The payload folder beside a setup, "data", holds an empty file named by the product code:
// that file tells a rerun or an uninstall that the folder is this setup's payload, so that it
// does not ask for the original sources. It is made when the folder is there.
void MarkDataFolder(const fs::path& folder, const std::string& productCode) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "data" || !entry.is_directory(ec)) continue;
        const fs::path marker = entry.path() / productCode;
        if (fs::exists(fs::symlink_status(marker, ec))) return;
        std::ofstream out(marker, std::ios::binary);
        if (!out) throw std::runtime_error("cannot create " + marker.string());
        return;
    }
}

// A support file whose name the setup's code page cannot spell is packed, but the setup reads
// the name back with question marks and cannot copy it: each is named in a warning.
void WarnUnspelledNames(const fs::path& support, uint32_t codePage, std::ostream& err) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(support, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string spelt;
        bool lost = false;
        if (!machine::cp::FromUtf16(codePage, machine::cp::Utf8ToUtf16(name), spelt, '?', &lost) || lost)
            err << "tvxbuild: warning: the support file name \""
                      << it->path().lexically_relative(support).generic_string()
                      << "\" cannot be spelt in the setup's code page " << codePage
                      << "; the setup cannot copy it\n";
    }
}

}  // namespace

namespace tvxbuild {

int Run(const std::vector<std::string>& args, std::ostream& err) {
    fs::path engine = DefaultEngine(), support, messages;
    bool scriptOnly = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--engine" && i + 1 < args.size()) engine = args[++i];
        else if (a == "--support" && i + 1 < args.size()) support = args[++i];
        else if (a == "--messages" && i + 1 < args.size()) messages = args[++i];
        else if (a == "--script-only") scriptOnly = true;
        else if (!a.empty() && a[0] == '-') return Usage(err);
        else files.push_back(a);
    }
    if (files.size() != 2) return Usage(err);
    const fs::path listing = files[0], output = files[1];

    try {
        std::ifstream in(listing, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + listing.string());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const tarvex::TLoadedScript script = tvxbuild::ParseListing(text, listing.filename().string());
        tvxbuild::CheckListingCodes(text);
        if (const std::string problem = tarvex::ScriptTitleProblem(script.ProductTitle); !problem.empty())
            throw std::runtime_error(problem + "; the uninstall entry is named after it ([Setup] ProductTitle)");
        const std::string compiled = tarvex::WriteCompiledScript(script);

        rtl::TFileStream out(output.string(), rtl::fmCreate);
        if (!scriptOnly) {
            const uint32_t end = tarvex::GetImageEnd(engine.string());
            rtl::TFileStream image(engine.string(), rtl::fmOpenRead | rtl::fmShareDenyWrite);
            out.CopyFrom(image, end);
        }
        out.WriteBuffer(compiled.data(), static_cast<int64_t>(compiled.size()));
        if (!scriptOnly) ::chmod(output.c_str(), 0755);

        if (!support.empty()) {
            fs::path archive = output;
            archive.replace_extension(".res");
            std::string error;
            if (!zet::pack::PackFolder(support, archive, {}, &error))
                throw std::runtime_error("cannot pack " + support.string() + ": " + error);
            WarnUnspelledNames(support, script.FileNameCodePage > 0 ? static_cast<uint32_t>(script.FileNameCodePage)
                                                                     : 1252,
                               err);
        }
        if (!messages.empty())
            tvxbuild::WriteArchiveLibrary(tvxbuild::DefaultArchiveLibrary(engine), messages,
                                          fs::absolute(output).parent_path());
        if (!scriptOnly) MarkDataFolder(fs::absolute(output).parent_path(), script.ProductCode);
    } catch (const std::exception& e) {
        err << "tvxbuild: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace tvxbuild
