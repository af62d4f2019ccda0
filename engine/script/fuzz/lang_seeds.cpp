// Writes the seed corpus of the runtime message file fuzz target: files of one, two and three
// message blocks made from the English texts, with language names between them, in CR LF and
// LF forms, one cut short and one ended by Ctrl-Z.
//   lang_seeds CORPUS-FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "script/RuntimeMessages.h"

namespace fs = std::filesystem;
using namespace tarvex;

namespace {

// One block of 126 lines: each message on its line, the unused lines marked.
std::string Block(const std::string& tag, const char* eol) {
    std::string lines[kMessageBlockLines];
    for (int32_t line = 1; line <= kMessageBlockLines; ++line) lines[line - 1] = tag + " line " + std::to_string(line);
    for (int32_t i = 0; i < kRuntimeMessageCount; ++i) {
        const auto id = static_cast<TMessageId>(i);
        lines[MessageBlockLine(id) - 1] = tag + DefaultRuntimeMessage(id);
    }
    std::string block;
    for (const auto& l : lines) block += l + eol;
    return block;
}

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: lang_seeds CORPUS-FOLDER\n";
        return 1;
    }
    const fs::path corpus = argv[1];
    fs::create_directories(corpus);
    Write(corpus / "english.loc", Block("", "\r\n"));
    Write(corpus / "english-lf.loc", Block("", "\n"));
    Write(corpus / "three.loc", Block("", "\r\n") + "German\r\n" + Block("DE ", "\r\n") + "French\r\n" + Block("FR ", "\r\n"));
    const std::string two = Block("", "\r\n") + "Spanish\r\n" + Block("ES ", "\r\n");
    Write(corpus / "short.loc", two.substr(0, two.size() * 3 / 4));
    Write(corpus / "ctrlz.loc", Block("", "\r\n").substr(0, 900) + "\x1A" + "after the end\r\n");
    return 0;
}
