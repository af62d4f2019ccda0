// What the program tvxbuild does with its arguments (Build.h).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "Build.h"
#include "Listing.h"
#include "SetupMedia.h"
#include "install/ProductState.h"
#include "machine/codepage.h"
#include "machine/paths.h"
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

// The translation files of a support folder (`<ProductTitle>.mtx` and `translations.*`, in the
// folder itself, names compared ignoring case, as the engine finds them) are UTF-8 text, as
// listings are, and go into the setup in its code page, which the engine reads them in. A
// character the code page cannot spell is refused with its file and line. A file that is not
// UTF-8 is packed as it is, with a warning: it is taken as text already in the code page. A
// UTF-8 byte-order mark is dropped. Gives the converted text of each file that changes.
std::map<fs::path, std::string> ConvertedTranslations(const fs::path& support, const std::string& title,
                                                      uint32_t codePage, std::ostream& err) {
    std::map<fs::path, std::string> converted;
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(support, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string folded = lower(name);
        if (!entry.is_regular_file(ec) || (folded.rfind("translations.", 0) != 0 && folded != lower(title + ".mtx")))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
        if (bom) text.erase(0, 3);
        std::string out;
        int line = 1;
        bool utf8 = true;
        for (size_t i = 0; i < text.size() && utf8;) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
                out += text[i++];
                continue;
            }
            const size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
            bool whole = n != 0 && i + n <= text.size();
            for (size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            const std::u16string wide = whole ? machine::cp::Utf8ToUtf16(std::string_view(text).substr(i, n))
                                              : std::u16string();
            if (!whole || wide.empty()) {
                utf8 = false;
                err << "tvxbuild: warning: " << name << ":" << line
                    << ": not UTF-8 text; the file is packed as it is, as text in the setup's code page " << codePage
                    << "\n";
                break;
            }
            std::string spelt;
            bool lost = false;
            if (!machine::cp::FromUtf16(codePage, wide, spelt, '?', &lost) || lost || spelt.empty())
                throw std::runtime_error(name + ":" + std::to_string(line) + ": \"" + text.substr(i, n) +
                                         "\" cannot be written in the setup's code page " + std::to_string(codePage) +
                                         " (translation files are UTF-8 text, written into the setup in its code page)");
            out += spelt;
            i += n;
        }
        if (utf8 && (bom || out != text)) converted[entry.path().filename()] = std::move(out);
    }
    return converted;
}

// Packs the support folder as the setup's support archive, its translation files in the
// setup's code page: when one changes, a copy of the folder with the converted files is packed.
void PackSupport(const fs::path& support, const fs::path& archive, const std::string& title, uint32_t codePage,
                 std::ostream& err) {
    const std::map<fs::path, std::string> converted = ConvertedTranslations(support, title, codePage, err);
    fs::path folder = support, stage;
    if (!converted.empty()) {
        std::string pattern = (fs::temp_directory_path() / "tvxbuild-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        stage = pattern;
        folder = stage / "support";
        fs::copy(support, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const auto& [name, text] : converted) {
            fs::remove(folder / name);
            std::ofstream(folder / name, std::ios::binary) << text;
        }
    }
    std::string error;
    const bool packed = zet::pack::PackFolder(folder, archive, {}, &error);
    if (!stage.empty()) {
        std::error_code ec;
        fs::remove_all(stage, ec);
    }
    if (!packed) throw std::runtime_error("cannot pack " + support.string() + ": " + error);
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

        // The setup is written beside its name and takes the name once it is whole: a build that
        // fails (a full disk, an engine that cannot be read) leaves the setup that was there, and
        // a setup still running from an earlier build is replaced, not written into.
        std::string staged;
        const int fd = machine::MakeFileBeside(fs::absolute(output).string(), "tvxbuild", staged);
        if (fd < 0) throw std::runtime_error("cannot write " + output.string() + ": " + std::strerror(errno));
        struct TStaged {
            int fd;
            std::string name;
            bool placed = false;
            ~TStaged() {
                ::close(fd);
                std::error_code ec;
                if (!placed) fs::remove(name, ec);
            }
        } stagedFile{fd, staged};
        {
            rtl::TFileStream out(staged, rtl::fmOpenWrite);
            if (!scriptOnly) {
                const uint32_t end = tarvex::GetImageEnd(engine.string());
                rtl::TFileStream image(engine.string(), rtl::fmOpenRead | rtl::fmShareDenyWrite);
                out.CopyFrom(image, end);
            }
            out.WriteBuffer(compiled.data(), static_cast<int64_t>(compiled.size()));
        }
        if (::fchmod(fd, scriptOnly ? 0644 : 0755) != 0)
            throw std::runtime_error("cannot write " + output.string() + ": " + std::strerror(errno));
        machine::UnmarkFileBeside(fd);
        fs::rename(staged, output);
        stagedFile.placed = true;

        if (!support.empty()) {
            fs::path archive = output;
            archive.replace_extension(".res");
            const uint32_t codePage =
                script.FileNameCodePage > 0 ? static_cast<uint32_t>(script.FileNameCodePage) : 1252;
            PackSupport(support, archive, script.ProductTitle, codePage, err);
            WarnUnspelledNames(support, codePage, err);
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
