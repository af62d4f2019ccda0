// The documents under docs/ checked against the engine: every command of the command table
// has its section in statements.md and every section names a command; the worked listings
// (fenced blocks marked `file=PATH`, `run=NAME` and `output=NAME`) are written into a fresh
// folder, run with the build's programs on PATH and a fresh machine, and their standard
// output compared with the document's. Every example of statements.md is also built into a
// setup of its own and run silently on a fresh machine, and what its `effect` block lists (the
// variables' values afterwards, the exit code, a text on standard error) is checked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Build.h"
#ifdef TVX_DOCS_WEB_SERVER
#include "iis/adsi.h"
#endif
#include "script/CommandTable.h"
#include "vcl/Components.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDocs = TVX_DOCS_DIR;
const fs::path kBin = TVX_BIN_DIR;

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A program run straight from this process (no shell, no env program in between: each is a
// process start of its own), as `cd DIR && env -u UNSET... SET... PROGRAM ARGS >OUT 2>ERR`
// would run it. Returns the wait status, as std::system does; an empty `out` or `err` leaves
// that stream as it is.
struct TRun {
    fs::path dir;
    std::vector<std::string> unset;
    std::vector<std::pair<std::string, std::string>> set;
    fs::path out, err;
};
int RunIn(const TRun& how, const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // The child's environment.
    std::vector<std::string> environment;
    for (char** at = environ; *at; ++at) {
        const std::string entry = *at;
        const std::string name = entry.substr(0, entry.find('='));
        const bool dropped = std::find(how.unset.begin(), how.unset.end(), name) != how.unset.end() ||
                             std::any_of(how.set.begin(), how.set.end(), [&](const auto& s) { return s.first == name; });
        if (!dropped) environment.push_back(entry);
    }
    for (const auto& [name, value] : how.set) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    // Spawned, not forked: a fork of this (sanitized, large) process copies its page tables and
    // takes a fault for every page either side writes afterwards.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!how.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, how.dir.c_str());
    if (!how.out.empty()) posix_spawn_file_actions_addopen(&actions, 1, how.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!how.err.empty()) posix_spawn_file_actions_addopen(&actions, 2, how.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) == -1)
        if (errno != EINTR) return -1;
    return status;
}

// A fenced code block as a Markdown renderer reads it: it opens at a line of three or more '`'
// (or '~'), indented by at most three blanks, whose info string holds no '`' after backticks; it
// closes at the first later line of the same character, at least as many of it and nothing but
// blanks after them. A block that never closes runs to the end of the document.
struct TFence {
    size_t open = 0;   // line index of the opening fence
    size_t close = 0;  // line index of the closing fence; the line count when it never closes
    std::string info;  // the info string, blanks at its ends dropped
};

// The run of fence characters a line starts with, after up to three blanks: {char, count, rest}.
struct TFenceLine {
    char mark = 0;
    size_t count = 0;
    std::string rest;
};
TFenceLine FenceLine(const std::string& line) {
    TFenceLine fence;
    size_t at = 0;
    while (at < line.size() && at < 3 && line[at] == ' ') ++at;
    if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return fence;
    const char mark = line[at];
    size_t count = 0;
    while (at + count < line.size() && line[at + count] == mark) ++count;
    if (count < 3) return fence;
    fence.mark = mark;
    fence.count = count;
    fence.rest = line.substr(at + count);
    return fence;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
    return text;
}

std::vector<TFence> Fences(const std::vector<std::string>& lines) {
    std::vector<TFence> fences;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TFenceLine open = FenceLine(lines[i]);
        if (!open.mark || (open.mark == '`' && open.rest.find('`') != std::string::npos)) continue;
        TFence fence;
        fence.open = i;
        fence.info = Trimmed(open.rest);
        fence.close = lines.size();
        for (size_t j = i + 1; j < lines.size(); ++j) {
            const TFenceLine close = FenceLine(lines[j]);
            if (close.mark == open.mark && close.count >= open.count && Trimmed(close.rest).empty()) {
                fence.close = j;
                break;
            }
        }
        fences.push_back(fence);
        i = fence.close;
    }
    return fences;
}

// The fenced blocks of a document by the line that opens them.
std::map<size_t, TFence> FencesByLine(const std::vector<std::string>& lines) {
    std::map<size_t, TFence> byLine;
    for (const TFence& fence : Fences(lines)) byLine[fence.open] = fence;
    return byLine;
}

// The lines of a fenced block, each followed by a line break.
std::string FenceText(const std::vector<std::string>& lines, const TFence& fence) {
    std::string text;
    for (size_t i = fence.open + 1; i < fence.close; ++i) text += lines[i] + "\n";
    return text;
}

struct TBlock {
    std::string doc;
    int line = 0;  // of the opening fence, from 1
    std::string info;
    std::map<std::string, std::string> marks;  // key=value words of the info string
    std::string text;
};

// The fenced blocks of a document with their `key=value` marks.
std::vector<TBlock> Blocks(const std::string& doc) {
    std::vector<TBlock> blocks;
    const std::vector<std::string> lines = Lines(ReadText(kDocs / doc));
    for (const TFence& fence : Fences(lines)) {
        TBlock block;
        block.doc = doc;
        block.line = static_cast<int>(fence.open) + 1;
        block.info = fence.info;
        std::istringstream info(fence.info);
        for (std::string word; info >> word;) {
            const size_t eq = word.find('=');
            if (eq != std::string::npos) block.marks[word.substr(0, eq)] = word.substr(eq + 1);
        }
        block.text = FenceText(lines, fence);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// The documents a reader of the repository opens.
std::vector<fs::path> Documents() {
    const fs::path root = fs::canonical(kDocs.parent_path());
    std::vector<fs::path> files = {root / "README.md", root / "tools" / "README.md"};
    for (const auto& entry : fs::directory_iterator(kDocs))
        if (entry.path().extension() == ".md") files.push_back(entry.path());
    std::sort(files.begin() + 2, files.end());
    return files;
}

// Every fenced block closes where its author meant it to, as a renderer reads it: none runs to
// the end of its document, no line inside one starts with its fence and goes on with text (a
// renderer takes that line as code, and the block goes on), and no heading of the document
// (a line of "## " and more; "# " inside a block is a shell comment) is inside one.
TEST(DocumentFences, EveryBlockClosesAndNoHeadingIsInsideOne) {
    int blocks = 0;
    for (const fs::path& file : Documents()) {
        const std::vector<std::string> lines = Lines(ReadText(file));
        for (const TFence& fence : Fences(lines)) {
            ++blocks;
            const std::string where = file.filename().string() + ":" + std::to_string(fence.open + 1);
            EXPECT_LT(fence.close, lines.size()) << where << ": the block never closes";
            const char mark = FenceLine(lines[fence.open]).mark;
            for (size_t i = fence.open + 1; i < fence.close; ++i) {
                const std::string at = file.filename().string() + ":" + std::to_string(i + 1);
                const TFenceLine inner = FenceLine(lines[i]);
                EXPECT_FALSE(inner.mark == mark && !Trimmed(inner.rest).empty())
                    << at << ": a fence with text after it does not close the block of line " << fence.open + 1;
                const size_t hashes = lines[i].find_first_not_of('#');
                EXPECT_FALSE(hashes >= 2 && hashes <= 6 && lines[i][hashes] == ' ')
                    << at << ": a heading inside the block of line " << fence.open + 1;
            }
        }
    }
    EXPECT_GT(blocks, 100);
}

// ---- the statement reference ----

// "KEY = VALUE" as the listing reads it: the value is everything after the first '=', less one
// blank right after it; the key loses its blanks at both ends.
std::pair<std::string, std::string> KeyValue(const std::string& line) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return {line, ""};
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    return {key, value};
}


TEST(StatementReference, EveryCommandHasOneSectionAndEverySectionNamesACommand) {
    std::set<std::string> commands;
    for (const auto& entry : tarvex::CommandChain()) commands.insert(entry.name);
    for (const auto group : tarvex::StatementGroups())
        for (const auto& row : group()) EXPECT_TRUE(commands.count(row.name)) << row.name << " is not in the chain";

    std::map<std::string, int> sections;
    int number = 0;
    for (const std::string& line : Lines(ReadText(kDocs / "statements.md"))) {
        ++number;
        if (line.rfind("### ", 0) == 0) {
            const std::string name = line.substr(4);
            EXPECT_EQ(sections.count(name), 0u) << "statements.md:" << number << ": a second section " << name;
            sections[name] = number;
            EXPECT_TRUE(commands.count(name)) << "statements.md:" << number << ": no command is named " << name;
        }
    }
    for (const std::string& command : commands)
        EXPECT_TRUE(sections.count(command)) << "statements.md has no section for " << command;
    EXPECT_GT(commands.size(), 100u);
}

TEST(StatementReference, EverySectionHasAnExampleOfItsCommandThatTheBuilderTakes) {
    // The examples of all sections, in order, make one listing.
    std::string listing =
        "[Setup]\nProductCode = {6D0C5A10-0000-4000-8000-0000000000F1}\nProductTitle = Examples\n"
        "Version = 1.0\nRevisionCode = {6D0C5A10-0000-4000-8000-0000000000F2}\nDefaultLanguage = English\n";
    std::string section;
    bool example = false;
    const auto close = [&] {
        if (!section.empty()) {
            EXPECT_TRUE(example) << "statements.md: the section " << section << " has no example";
        }
    };
    const std::vector<std::string> lines = Lines(ReadText(kDocs / "statements.md"));
    const std::map<size_t, TFence> fences = FencesByLine(lines);
    int statements = 0, headerCount = 0;
    std::string headers, files;
    std::map<std::string, std::string> newNames;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (const auto fence = fences.find(i); fence != fences.end()) {
            // A marked block (a worked listing, its files and output) is passed over whole.
            i = fence->second.close;
            if (!fence->second.info.empty() || section.empty()) continue;
            std::string block = FenceText(lines, fence->second);
            if (block.find("[Statement]\n") != 0) continue;
            example = example || block.find("\nCommand = " + section + "\n") != std::string::npos;
            // The example's other sections count its own statements: its statements join the
            // listing of all examples, its command headers with their statement numbers moved
            // by the statements before it and names of their own (the file table with them).
            std::string rest;
            for (size_t at = block.find("\n["); at != std::string::npos; at = block.find("\n[", at + 1)) {
                if (block.compare(at + 1, 12, "[Statement]\n") != 0) {
                    rest = block.substr(at + 1);
                    block.resize(at + 1);
                    break;
                }
            }
            const int offset = statements;
            for (size_t at = block.find("[Statement]\n"); at != std::string::npos; at = block.find("[Statement]\n", at + 1))
                ++statements;
            listing += block;
            std::string part;
            for (const std::string& line : Lines(rest)) {
                if (line == "[CommandHeaders]" || line == "[FileHeaders]") {
                    part = line;
                } else if (part == "[CommandHeaders]" && line.find(" = ") != std::string::npos) {
                    const auto [name, number] = KeyValue(line);
                    char renamed[16];
                    std::snprintf(renamed, sizeof renamed, "%08X", 0xE000 + ++headerCount);
                    newNames[name] = renamed;
                    headers += std::string(renamed) + " = " + std::to_string(std::stoi(number) + offset) + "\n";
                } else if (part == "[FileHeaders]" && !line.empty()) {
                    std::string renamed = line;
                    for (const auto& [from, to] : newNames)
                        for (size_t at = renamed.find(from); at != std::string::npos; at = renamed.find(from, at + to.size()))
                            renamed.replace(at, from.size(), to);
                    files += renamed + "\n";
                }
            }
            newNames.clear();
        } else if (lines[i].rfind("### ", 0) == 0 || lines[i].rfind("## ", 0) == 0) {
            close();
            section = lines[i].rfind("### ", 0) == 0 ? lines[i].substr(4) : std::string();
            example = false;
        }
    }
    close();
    listing += "[CommandHeaders]\n" + headers + "[FileHeaders]\n" + files;

    std::string pattern = (fs::temp_directory_path() / "tvx-doc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path work = pattern;
    std::ofstream(work / "examples.tvs", std::ios::binary) << listing;
    std::ostringstream said;
    EXPECT_EQ(tvxbuild::Run({"--script-only", (work / "examples.tvs").string(), (work / "examples.bin").string()}, said),
              0)
        << said.str();
    if (!HasFailure()) fs::remove_all(work);
}

// The table of the parameters each command needs, read from statements.md, is what the builder
// holds to: a statement with one parameter fewer is refused with its line and the count, one
// with that many is taken. Every command of the table is a command of the chain.
TEST(StatementReference, TheBuilderRefusesWhatTheNeedsTableSaysAndTakesTheRest) {
    std::set<std::string> known;
    for (const auto& entry : tarvex::CommandChain()) known.insert(entry.name);
    std::map<std::string, int> needs;
    bool inTable = false;
    for (const std::string& line : Lines(ReadText(kDocs / "statements.md"))) {
        if (line.find("needs table") != std::string::npos) inTable = true;
        else if (inTable && line.empty() && !needs.empty()) break;
        if (!inTable || line.rfind("| ", 0) != 0 || !isdigit(static_cast<unsigned char>(line[2]))) continue;
        const size_t bar = line.find(" | ", 2);
        ASSERT_NE(bar, std::string::npos) << line;
        const int count = std::stoi(line.substr(2, bar - 2));
        std::string list = line.substr(bar + 3, line.size() - bar - 5);
        for (size_t at = 0; at <= list.size();) {
            const size_t comma = std::min(list.find(", ", at), list.size());
            const std::string name = list.substr(at, comma - at);
            EXPECT_TRUE(known.count(name)) << "the needs table names no command " << name;
            EXPECT_EQ(needs.count(name), 0u) << name << " is listed twice";
            needs[name] = count;
            at = comma + 2;
        }
    }
    ASSERT_GT(needs.size(), 80u);

    std::string pattern = (fs::temp_directory_path() / "tvx-doc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path work = pattern;
    const auto statement = [](const std::string& command, int params) {
        std::string text = "[Statement]\nCommand = " + command + "\n";
        for (int i = 0; i < params; ++i) text += "Param = x\n";
        return text;
    };
    const auto build = [&](const std::string& statements) {
        const std::string listing = statements +
                                    "[Setup]\nProductCode = {6D0C5A10-0000-4000-8000-0000000000A1}\nProductTitle = Needs\n"
                                    "RevisionCode = {6D0C5A10-0000-4000-8000-0000000000A2}\n";
        std::ofstream(work / "needs.tvs", std::ios::binary) << listing;
        std::ostringstream said;
        const int code = tvxbuild::Run({"--script-only", (work / "needs.tvs").string(), (work / "needs.bin").string()}, said);
        return std::make_pair(code, said.str());
    };
    // The builder stops at a listing's first mistake, so each refusal is a build of its own.
    for (const auto& [command, count] : needs) {
        const auto [refused, said] = build(statement(command, count - 1));
        EXPECT_EQ(refused, 1) << command;
        EXPECT_NE(said.find("line 1: " + command + " needs " + std::to_string(count) + " parameters, " +
                            std::to_string(count - 1) + " given"),
                  std::string::npos)
            << said;
    }
    // What it takes is taken in one listing: every command of the table with as many parameters
    // as it needs, and every command the table leaves out with none (a refusal names its line,
    // its command and the count it wanted).
    // A payload statement names its files through a command header of its own.
    std::string taken, headers, files;
    int index = 0;
    const auto take = [&](const std::string& command, int count) {
        taken += statement(command, count);
        if (command == "Install Files" || command == "Install Assembly" || command == "Install Service" ||
            command == "Install ODBC Driver") {
            char header[16];
            std::snprintf(header, sizeof header, "%08X", 0xA0 + index);
            headers += std::string(header) + " = " + std::to_string(index) + "\n";
            files += "Line = " + std::string(header) + "\nLine = NEWHEADER\n";
        }
        ++index;
    };
    for (const auto& [command, count] : needs) take(command, count);
    for (const std::string& command : known)
        if (!needs.count(command)) take(command, 0);
    taken += "[CommandHeaders]\n" + headers + "[FileHeaders]\n" + files;
    const auto [result, said] = build(taken);
    EXPECT_EQ(result, 0) << "a command needs other parameters than the table lists: " << said;
    if (!HasFailure()) fs::remove_all(work);
}

TEST(DialogReference, EveryControlClassOfTheFormLayerIsDescribed) {
    const std::string text = ReadText(kDocs / "dialogs.md");
    ASSERT_FALSE(vcl::RegisteredClasses().empty());
    for (const std::string& name : vcl::RegisteredClasses())
        EXPECT_NE(text.find("`" + name + "`"), std::string::npos) << "dialogs.md does not describe " << name;
}

// ---- the examples and their effects ----

// One example of statements.md: its statements, and what its `effect` block says it leaves.
struct TExample {
    std::string name;  // section and number, for the test's name
    std::string section;
    int line = 0;      // of the example's opening fence
    std::string statements;
    int effectLine = 0;  // 0: the example has no effect block
    std::vector<std::pair<std::string, std::string>> variables;  // NAME = value, in order
    // registry ROOT\KEY : VALUE = text, read back by the setup itself (Check Registry)
    struct TRegistry {
        std::string root, key, value, text;
    };
    std::vector<TRegistry> registry;
    std::vector<std::pair<std::string, std::string>> files;  // file C:\PATH = text
    std::vector<std::string> present, absent;                  // exists C:\PATH, absent C:\PATH
    // row TABLE = PATTERN / norow TABLE = PATTERN: a row of the machine's table, its columns
    // joined by '|', matches the pattern (or none does)
    struct TRow {
        std::string table, pattern;
        bool present = true;
    };
    std::vector<TRow> rows;
    std::vector<std::pair<std::string, std::string>> data;  // data PATH = text: a file beside the setup
    // What the machine is given before the run: "given webserver" (a web server with its
    // default site 1), "given sql STATEMENT" (a row of another program, e.g. a window).
    // "given file C:\PATH = text" (a file on the machine), "given program C:\PATH" (a host
    // program there that ends with 0).
    bool webServer = false;
    std::vector<std::string> given;
    std::vector<std::pair<std::string, std::string>> givenFiles, givenPrograms;
    std::vector<std::string> dialogs;  // support = NAME: forms/NAME.txt of the document, compiled
    int exitCode = 0;
    std::string args;    // more of the command line, after "/s"
    std::string error;   // a text standard error must hold; empty: no error line at all
};

void PrintTo(const TExample& example, std::ostream* out) { *out << "statements.md:" << example.line; }


std::vector<TExample> Examples() {
    std::vector<TExample> examples;
    const std::vector<std::string> lines = Lines(ReadText(kDocs / "statements.md"));
    std::string section;
    std::map<std::string, int> counts;
    const std::map<size_t, TFence> fences = FencesByLine(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto fence = fences.find(i);
        if (fence == fences.end()) {
            if (lines[i].rfind("## ", 0) == 0) section.clear();
            if (lines[i].rfind("### ", 0) == 0) section = lines[i].substr(4);
            continue;
        }
        const std::string info = fence->second.info;
        const size_t open = i;
        const std::string text = FenceText(lines, fence->second);
        i = fence->second.close;
        if (info == "effect") {
            if (examples.empty() || examples.back().effectLine != 0 || examples.back().section != section) {
                ADD_FAILURE() << "statements.md:" << open + 1 << ": an effect block follows no example";
                continue;
            }
            TExample& example = examples.back();
            example.effectLine = static_cast<int>(open) + 1;
            for (const std::string& line : Lines(text)) {
                if (line.empty()) continue;
                if (line.rfind("registry ", 0) == 0) {
                    const size_t slash = line.find('\\'), colon = line.find(" : "), eq = line.find(" = ", colon);
                    if (slash == std::string::npos || colon == std::string::npos || eq == std::string::npos) {
                        ADD_FAILURE() << "statements.md:" << open + 1 << ": not ROOT\\KEY : VALUE = text: " << line;
                        continue;
                    }
                    example.registry.push_back({line.substr(9, slash - 9), line.substr(slash + 1, colon - slash - 1),
                                                line.substr(colon + 3, eq - colon - 3), line.substr(eq + 3)});
                    continue;
                }
                if (line.rfind("exists ", 0) == 0) {
                    example.present.push_back(line.substr(7));
                    continue;
                }
                if (line.rfind("absent ", 0) == 0) {
                    example.absent.push_back(line.substr(7));
                    continue;
                }
                if (line.rfind("row ", 0) == 0 || line.rfind("norow ", 0) == 0) {
                    const bool present = line[0] == 'r';
                    const auto [table, pattern] = KeyValue(line.substr(present ? 4 : 6));
                    const bool plain = !table.empty() && std::all_of(table.begin(), table.end(), [](char c) {
                        return isalnum(static_cast<unsigned char>(c)) || c == '_';
                    });
                    if (!plain) ADD_FAILURE() << "statements.md:" << open + 1 << ": not TABLE = PATTERN: " << line;
                    else example.rows.push_back({table, pattern, present});
                    continue;
                }
                if (line == "given webserver") {
                    example.webServer = true;
                    continue;
                }
                if (line.rfind("given file ", 0) == 0) {
                    example.givenFiles.push_back(KeyValue(line.substr(11)));
                    continue;
                }
                if (line.rfind("given program ", 0) == 0) {
                    example.givenPrograms.emplace_back(line.substr(14), "#!/bin/sh\nexit 0\n");
                    continue;
                }
                if (line.rfind("given sql ", 0) == 0) {
                    example.given.push_back(line.substr(10));
                    continue;
                }
                if (line.rfind("data ", 0) == 0) {
                    example.data.push_back(KeyValue(line.substr(5)));
                    continue;
                }
                if (line.rfind("file ", 0) == 0) {
                    const auto [path, value] = KeyValue(line.substr(5));
                    example.files.emplace_back(path, value);
                    continue;
                }
                const auto [key, value] = KeyValue(line);
                if (key == "exit") example.exitCode = std::stoi(value);
                else if (key == "args") example.args = value;
                else if (key == "error") example.error = value;
                else if (key == "support") example.dialogs.push_back(value);
                else example.variables.emplace_back(key, value);
            }
            continue;
        }
        if (!info.empty() || section.empty() || text.rfind("[Statement]\n", 0) != 0) continue;
        TExample example;
        example.section = section;
        example.line = static_cast<int>(open) + 1;
        example.statements = text;
        example.name = section + "_" + std::to_string(++counts[section]);
        for (char& c : example.name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        examples.push_back(std::move(example));
    }
    return examples;
}

// A machine made once per test program and copied for each example: making the registry and
// the profile is the costliest part of a short run. The folder goes with the program's end.
struct TMachineTemplate {
    fs::path root;  // empty when the machine could not be made
    TMachineTemplate() {
        std::string pattern = (fs::temp_directory_path() / "tvx-doc-machine-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        root = pattern;
        if (RunIn({{}, {}, {{"TARVEX_MACHINE", (root / "machine").string()}}, "/dev/null", "/dev/null"},
                  {(kBin / "tvxmachine").string(), "show"}) != 0) {
            Remove();
            root.clear();
        }
    }
    ~TMachineTemplate() { Remove(); }
    void Remove() const {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
};

fs::path MachineTemplate() {
    static const TMachineTemplate made;
    return made.root.empty() ? fs::path() : made.root / "machine";
}

class DocExample : public testing::TestWithParam<TExample> {};

TEST_P(DocExample, RunsAloneAndLeavesItsEffect) {
    const TExample& example = GetParam();
    const std::string where = "statements.md:" + std::to_string(example.line);
    ASSERT_FALSE(MachineTemplate().empty());
    std::string pattern = (fs::temp_directory_path() / "tvx-doc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path work = pattern;
    fs::copy(MachineTemplate(), work / "machine", fs::copy_options::recursive);
    fs::create_directories(work / "machine" / "drive_c" / "effects");  // the probes' folder

    // The example, then one line per variable the effect names, written by the setup itself.
    std::string listing =
        "[Setup]\nProductCode = {6D0C5A10-0000-4000-8000-0000000000E1}\nProductTitle = Examples\n"
        "Version = 1.0\nRevisionCode = {6D0C5A10-0000-4000-8000-0000000000E2}\nDefaultLanguage = English\n" +
        example.statements;
    static const std::map<std::string, std::string> kRoots = {
        {"HKEY_CLASSES_ROOT", "0"}, {"HKEY_CURRENT_USER", "1"}, {"HKEY_LOCAL_MACHINE", "2"}, {"HKEY_USERS", "3"}};
    std::vector<std::pair<std::string, std::string>> probes = example.variables;
    for (size_t i = 0; i < example.registry.size(); ++i) {
        const auto& r = example.registry[i];
        ASSERT_TRUE(kRoots.count(r.root)) << where << ": no root " << r.root;
        const std::string name = "TVX_EFFECT_" + std::to_string(i);
        listing += "[Statement]\nCommand = Check Registry\nParam = " + name + "\nParam = " + kRoots.at(r.root) +
                   "\nParam = " + r.key + "\nParam = " + r.value + "\n";
        probes.emplace_back(name, r.text);
    }
    for (size_t i = 0; i < probes.size(); ++i)
        listing += "[Statement]\nCommand = Write to Text File\nParam = C:\\effects\\" + std::to_string(i) +
                   ".txt\nParam = $" + probes[i].first + "$\nParam = FALSE\n";
    fs::create_directories(work / "support");
    std::ofstream(work / "support" / "about.txt") << "about";
    // The pages the example shows: the document's text forms, compiled into the support folder.
    for (const TBlock& block : Blocks("statements.md")) {
        const auto file = block.marks.find("file");
        if (file == block.marks.end()) continue;
        fs::create_directories((work / file->second).parent_path());
        std::ofstream(work / file->second, std::ios::binary) << block.text;
    }
    for (const std::string& dialog : example.dialogs) {
        ASSERT_EQ(RunIn({}, {(kBin / "tvxform").string(), (work / "forms" / (dialog + ".txt")).string(),
                             (work / "support" / (dialog + ".dfm")).string()}),
                  0)
            << where << ": the form " << dialog;
        std::ofstream(work / "support" / (dialog + ".dfm.zetf"));
    }
    // The payload beside the setup.
    for (const auto& [path, text] : example.data) {
        ASSERT_EQ(path.find(".."), std::string::npos) << where << ": " << path;
        fs::create_directories((work / path).parent_path());
        std::ofstream(work / path, std::ios::binary) << text;
    }
    // A drive path of the machine as its host path, letter case as written.
    const auto host = [&](const std::string& path) {
        EXPECT_TRUE(path.size() > 3 && path[1] == ':' && path[2] == '\\') << where << ": not a drive path: " << path;
        std::string relative = path.size() > 3 ? path.substr(3) : std::string();
        std::replace(relative.begin(), relative.end(), '\\', '/');
        return work / "machine" / (std::string("drive_") + char(tolower(path[0]))) / relative;
    };
    // What the machine holds before the run.
    for (const auto& [path, text] : example.givenFiles) {
        fs::create_directories(host(path).parent_path());
        std::ofstream(host(path), std::ios::binary) << text;
    }
    for (const auto& [path, text] : example.givenPrograms) {
        fs::create_directories(host(path).parent_path());
        std::ofstream(host(path), std::ios::binary) << text;
        fs::permissions(host(path), fs::perms::owner_exec, fs::perm_options::add);
    }
    if (example.webServer) {
#ifdef TVX_DOCS_WEB_SERVER
        // In a child of its own: the machine's store opens once per process, for the machine
        // TARVEX_MACHINE names then.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            setenv("TARVEX_MACHINE", (work / "machine").c_str(), 1);
            _exit(iis::InstallWebServer(6, 0) ? 0 : 1);
        }
        int given = 0;
        ASSERT_EQ(waitpid(child, &given, 0), child);
        ASSERT_TRUE(WIFEXITED(given) && WEXITSTATUS(given) == 0) << where << ": the machine got no web server";
#else
        GTEST_SKIP() << where << ": this build has no web server stand-in";
#endif
    }
    for (const std::string& sql : example.given) {
        const std::string command = "sqlite3 '" + (work / "machine" / "machine.db").string() + "' \"" + sql + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << where << ": " << sql;
    }
    std::ofstream(work / "example.tvs", std::ios::binary) << listing;
    std::ostringstream built;
    ASSERT_EQ(tvxbuild::Run({"--engine", (kBin / "tarvex").string(), "--support", (work / "support").string(),
                             (work / "example.tvs").string(), (work / "example").string()},
                            built),
              0)
        << where << ": the build failed\n" << built.str();
    // The command line's words, each passed as written.
    std::vector<std::string> command = {"./example", "/s"};
    {
        std::istringstream words(example.args);
        for (std::string word; words >> word;) command.push_back(word);
    }
    const int status =
        RunIn({work,
               {"DISPLAY", "WAYLAND_DISPLAY", "TARVEX_UI_SCRIPT", "TARVEX_UI_SHOTS", "TARVEX_NATIVE_FAULT"},
               {{"TARVEX_MACHINE", (work / "machine").string()}, {"TARVEX_UI", "headless"}},
               work / "stdout.txt",
               work / "stderr.txt"},
              command);
    const std::string err = ReadText(work / "stderr.txt");
    ASSERT_TRUE(WIFEXITED(status)) << where;
    // A Linux parent sees the low byte of the exit code.
    EXPECT_EQ(WEXITSTATUS(status), example.exitCode & 0xFF)
        << where << ": the exit code differs\n" << built.str() << err;
    if (example.error.empty()) EXPECT_EQ(err, "") << where << ": the run reported an error";
    else EXPECT_NE(err.find(example.error), std::string::npos) << where << ": standard error:\n" << err;
    // A text file's lines joined as the documents write them: "$NEWLINE$" between lines.
    const auto text = [](const fs::path& file) {
        std::string value = ReadText(file);
        if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0) value.resize(value.size() - 2);
        for (size_t at = value.find("\r\n"); at != std::string::npos; at = value.find("\r\n", at))
            value.replace(at, 2, "$NEWLINE$");
        return value;
    };
    for (size_t i = 0; i < probes.size(); ++i) {
        const fs::path file = work / "machine" / "drive_c" / "effects" / (std::to_string(i) + ".txt");
        EXPECT_TRUE(fs::exists(file)) << where << ": the run did not reach its end";
        const std::string& name = i < example.variables.size() ? probes[i].first
                                                                : "registry " + example.registry[i - example.variables.size()].key;
        // A '*' in the expected text stands for any run of characters (a number made by the run).
        const std::string value = text(file);
        if (probes[i].second.find('*') != std::string::npos)
            EXPECT_EQ(fnmatch(probes[i].second.c_str(), value.c_str(), 0), 0) << where << ": " << name << " = " << value;
        else
            EXPECT_EQ(value, probes[i].second) << where << ": " << name;
    }
    for (const auto& [path, expected] : example.files) {
        EXPECT_TRUE(fs::exists(host(path))) << where << ": no file " << path;
        EXPECT_EQ(text(host(path)), expected) << where << ": " << path;
    }
    for (const std::string& path : example.present) EXPECT_TRUE(fs::exists(host(path))) << where << ": " << path;
    for (const std::string& path : example.absent) EXPECT_FALSE(fs::exists(host(path))) << where << ": " << path;
    // The machine's tables, each read once.
    std::map<std::string, std::vector<std::string>> tables;
    for (const auto& row : example.rows) {
        if (!tables.count(row.table)) {
            EXPECT_EQ(RunIn({{}, {}, {}, work / "rows.txt", {}},
                            {"sqlite3", "-readonly", (work / "machine" / "machine.db").string(), "SELECT * FROM " + row.table}),
                      0)
                << where << ": no table " << row.table;
            tables[row.table] = Lines(ReadText(work / "rows.txt"));
        }
        const auto& lines = tables[row.table];
        const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return fnmatch(row.pattern.c_str(), line.c_str(), FNM_NOESCAPE) == 0;
        });
        EXPECT_EQ(found, row.present) << where << ": " << (row.present ? "no row " : "a row ") << row.pattern << " in "
                                      << row.table << ":\n" << testing::PrintToString(lines);
    }
    if (!HasFailure()) fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Statements, DocExample, testing::ValuesIn(Examples()),
                         [](const testing::TestParamInfo<TExample>& info) { return info.param.name; });

// Every example shows what it does: each has its effect block.
TEST(DocExamples, EveryExampleOfStatementsHasAnEffect) {
    const std::vector<TExample> examples = Examples();
    EXPECT_GT(examples.size(), 100u);
    for (const TExample& example : examples)
        EXPECT_NE(example.effectLine, 0) << "statements.md:" << example.line << ": the example of "
                                         << example.section << " has no effect block";
}

// An example whose effect block checks only the exit code passes when its statement does
// nothing: every such example is listed here with the reason its run shows no more.
TEST(DocExamples, AnExampleThatChecksOnlyItsExitCodeSaysWhy) {
    static const std::map<std::string, std::string> kExitCodeOnly = {
        {"Parse String", "the example shows the runtime error: its exit code and message are the effect"},
        {"Terminate with Exit Code", "the exit code is the effect"},
        {"Comment", "does nothing by design"},
        {"Ignore", "does nothing by design"},
        {"Set 64 Bit Mode", "changes the engine's view of the registry, no stored state"},
        {"Transform Instance", "chooses the installer road's instance, no stored state"},
        {"Load Feature Selections", "reads a file of Save Feature Selections into the features, no stored state"},
        {"Set Component Choice", "changes the feature tree shown on a page, no stored state"},
        {"Set Component Visibility", "changes the feature tree shown on a page, no stored state"},
        {"MessageBalloon", "shows a notification; a silent run shows nothing"},
        {"System Tray", "shows a notification icon; a silent run shows nothing"},
        {"Web Media Block", "names the URL list; features.md's web-upgrade listing fetches through it"},
        {"Advertised File Type",
         "adds a ProgId row to the setup's installer package (<setup>.msi), written when Apply Changes runs the "
         "package on the installer road; an example is one script with no package beside it"},
        {"Remove Assemblies",
         "removes the assemblies the setup's installer package (<setup>.msi) lists; an example is one script with "
         "no package beside it"},
    };
    std::set<std::string> seen;
    for (const TExample& example : Examples()) {
        const bool checks = !example.variables.empty() || !example.registry.empty() || !example.files.empty() ||
                            !example.present.empty() || !example.absent.empty() || !example.rows.empty() ||
                            !example.error.empty() || example.exitCode != 0;
        if (checks && example.exitCode == 0) continue;
        if (example.exitCode != 0 && kExitCodeOnly.count(example.section)) seen.insert(example.section);
        if (checks) continue;
        seen.insert(example.section);
        EXPECT_TRUE(kExitCodeOnly.count(example.section))
            << "statements.md:" << example.line << ": the example of " << example.section
            << " checks only its exit code: check what it changes, or say here why it shows no more";
    }
    for (const auto& [section, why] : kExitCodeOnly)
        EXPECT_TRUE(seen.count(section)) << section << " is listed as checking only its exit code, and checks more";
}

// ---- links ----

// A heading's anchor as the repository's web view makes it: lower case, punctuation other
// than '-' and '_' dropped, blanks made '-'.
std::string Anchor(const std::string& heading) {
    std::string anchor;
    for (unsigned char c : heading) {
        if (isalnum(c) || c == '-' || c == '_') anchor += static_cast<char>(tolower(c));
        else if (c == ' ') anchor += '-';
    }
    return anchor;
}

std::set<std::string> Anchors(const fs::path& file) {
    std::set<std::string> anchors;
    const std::vector<std::string> lines = Lines(ReadText(file));
    const std::map<size_t, TFence> fences = FencesByLine(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (const auto fence = fences.find(i); fence != fences.end()) {
            i = fence->second.close;
            continue;
        }
        const std::string& line = lines[i];
        if (line.empty() || line[0] != '#') continue;
        const size_t text = line.find_first_not_of('#');
        if (text != std::string::npos && line[text] == ' ') anchors.insert(Anchor(line.substr(text + 1)));
    }
    return anchors;
}

TEST(DocumentLinks, EveryLinkStaysInTheRepositoryAndFindsItsFileAndHeading) {
    const fs::path root = fs::canonical(kDocs.parent_path());
    const std::vector<fs::path> files = Documents();
    int links = 0;
    for (const fs::path& file : files) {
        const std::string text = ReadText(file);
        for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
            const size_t end = text.find(')', at);
            ASSERT_NE(end, std::string::npos) << file;
            const std::string target = text.substr(at + 2, end - at - 2);
            EXPECT_EQ(target.find("://"), std::string::npos) << file << ": a link out of the repository: " << target;
            const size_t hash = target.find('#');
            const std::string path = target.substr(0, hash);
            const fs::path resolved = path.empty() ? file : fs::weakly_canonical(file.parent_path() / path);
            ++links;
            const std::string relative = fs::relative(resolved, root).string();
            EXPECT_TRUE(relative.rfind("..", 0) != 0) << file << ": a link out of the repository: " << target;
            if (!fs::exists(resolved)) {
                ADD_FAILURE() << file << ": no file for the link " << target;
                continue;
            }
            if (hash != std::string::npos) {
                EXPECT_TRUE(Anchors(resolved).count(target.substr(hash + 1)))
                    << file << ": no heading for the link " << target;
            }
        }
    }
    EXPECT_GT(links, 20);
}

// ---- the worked listings ----

struct TListing {
    std::string name;  // doc stem + "_" + run name, for the test's name
    std::string doc;
    TBlock run;
};

const std::vector<std::string>& ListingDocs() {
    static const std::vector<std::string> docs = {"setup-authoring.md", "dialogs.md", "machine.md", "statements.md",
                                                   "features.md", "imaging.md"};
    return docs;
}

std::vector<TListing> Listings() {
    std::vector<TListing> listings;
    for (const std::string& doc : ListingDocs()) {
        if (!fs::exists(kDocs / doc)) continue;
        for (const TBlock& block : Blocks(doc)) {
            const auto run = block.marks.find("run");
            if (run == block.marks.end()) continue;
            std::string name = fs::path(doc).stem().string() + "_" + run->second;
            for (char& c : name)
                if (!isalnum(static_cast<unsigned char>(c))) c = '_';
            listings.push_back({name, doc, block});
        }
    }
    return listings;
}

// A listing as its document's place, in the names and messages of the test.
void PrintTo(const TListing& listing, std::ostream* out) { *out << listing.doc << ":" << listing.run.line; }

class DocListing : public testing::TestWithParam<TListing> {};

TEST_P(DocListing, RunsAsTheDocumentShows) {
    const TListing& listing = GetParam();
    const auto needs = listing.run.marks.find("needs");
    const bool needsQt = needs != listing.run.marks.end() && needs->second == "qt";
    if (needsQt && !fs::exists(kBin.parent_path() / "lib" / "libtvxvcl_qt.so"))
        GTEST_SKIP() << "this build has no Qt back end";
    // A client program the listing compiles itself loads the build's libraries: the sanitized
    // build's need their own compiler's runtime first, which a client of the system's compiler
    // does not bring. The normal build runs it.
#ifdef TVX_SANITIZED
    if (needs != listing.run.marks.end() && needs->second == "plain-build")
        GTEST_SKIP() << "a client built with the system's compiler cannot load this sanitized build's libraries";
#endif
    std::string pattern = (fs::temp_directory_path() / "tvx-doc-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path work = pattern;

    // Every file block of the document, then the run block as a script.
    std::string expected;
    bool hasExpected = false;
    for (const TBlock& block : Blocks(listing.doc)) {
        if (const auto file = block.marks.find("file"); file != block.marks.end()) {
            const fs::path path = work / file->second;
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << block.text;
        }
        if (const auto output = block.marks.find("output");
            output != block.marks.end() && output->second == listing.run.marks.at("run")) {
            expected = block.text;
            hasExpected = true;
        }
    }
    std::ofstream(work / "run.sh", std::ios::binary) << listing.run.text;

    // A fresh machine, the build's programs first on PATH, no screen and no inherited UI
    // settings; the document's commands run with errors ending them. A Qt run goes without the
    // sanitized build's leak checker, as every Qt child run of the tests does (its exit-time
    // tracer has crashed at the end of Qt runs); the documents run the same setups headless,
    // leak-checked.
    const std::string path = kBin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    const std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    TRun how{work,
             {"DISPLAY", "WAYLAND_DISPLAY", "TARVEX_UI_SCRIPT", "TARVEX_UI_SHOTS", "TARVEX_NATIVE_FAULT"},
             {{"TARVEX_MACHINE", (work / "machine").string()}, {"TARVEX_UI", "headless"}, {"PATH", path}},
             work / "stdout.txt",
             work / "stderr.txt"};
    if (needsQt) how.set.emplace_back("ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "detect_leaks=0");
    const int status = RunIn(how, {"bash", "-eu", "-o", "pipefail", "run.sh"});
    const std::string out = ReadText(work / "stdout.txt");
    const std::string err = ReadText(work / "stderr.txt");
    const std::string where = listing.doc + ":" + std::to_string(listing.run.line);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << where << ": the commands failed\n--- stdout\n" << out << "--- stderr\n" << err;
    if (hasExpected) {
        EXPECT_EQ(out, expected) << where << ": the output differs from the document's\n" << err;
    }
    if (!HasFailure()) fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Docs, DocListing, testing::ValuesIn(Listings()),
                         [](const testing::TestParamInfo<TListing>& info) { return info.param.name; });

TEST(DocListings, EveryDocumentForAuthorsHasARunListing) {
    const std::vector<TListing> all = Listings();
    for (const std::string doc : {"setup-authoring.md", "dialogs.md"}) {
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const TListing& l) { return l.doc == doc; })) << doc;
    }
}

}  // namespace

namespace {

// ---- the imaging components' member tables ----

// Every member of a member table in the sources (name and DISPID of `com::method<...>(ID,
// "Name"` and the property forms), by component; the common members under "core".
std::map<std::string, std::set<std::pair<int, std::string>>> SourceMembers() {
    const fs::path root = kDocs.parent_path() / "imaging" / "components";
    const std::vector<std::pair<std::string, fs::path>> sources = {
        {"core", root / "common" / "src" / "component_core.cpp"},
        {"Rastora", root / "rastora" / "src" / "rastora_members.cpp"},
        {"Probix", root / "probix" / "src" / "probix_members.cpp"},
        {"Pagrin", root / "pagrin" / "src" / "pagrin_members.cpp"},
        {"Ocrane", root / "ocrane" / "src" / "ocrane_members.cpp"}};
    std::map<std::string, std::set<std::pair<int, std::string>>> members;
    for (const auto& [component, file] : sources) {
        const std::string text = ReadText(file);
        for (size_t at = text.find("com::"); at != std::string::npos; at = text.find("com::", at + 5)) {
            const size_t open = text.find(">(", at);
            if (open == std::string::npos || (text.compare(at + 5, 6, "method") != 0 && text.compare(at + 5, 4, "prop") != 0))
                continue;
            size_t p = open + 2;
            while (p < text.size() && isspace(static_cast<unsigned char>(text[p]))) ++p;
            const size_t comma = text.find(',', p), quote = text.find('"', comma), end = text.find('"', quote + 1);
            if (comma == std::string::npos || end == std::string::npos) continue;
            members[component].insert({std::stoi(text.substr(p, comma - p), nullptr, 0),
                                       text.substr(quote + 1, end - quote - 1)});
        }
    }
    return members;
}

TEST(ImagingReference, TheMemberTablesAreTheComponentsOwn) {
    const auto sources = SourceMembers();
    std::map<std::string, std::set<std::pair<int, std::string>>> documented;
    std::string component;
    const std::vector<std::string> lines = Lines(ReadText(kDocs / "imaging.md"));
    for (const std::string& line : lines) {
        if (line.rfind("## The members", 0) == 0) component = "core";
        else if (line.rfind("### ", 0) == 0) component = line.substr(4, line.find(' ', 4) - 4);
        else if (line.rfind("## ", 0) == 0) component.clear();
        if (component.empty() || line.rfind("| ", 0) != 0 || !isdigit(static_cast<unsigned char>(line[2]))) continue;
        const size_t tick = line.find('`'), close = line.find('`', tick + 1);
        ASSERT_NE(close, std::string::npos) << line;
        documented[component].insert({std::stoi(line.substr(2)), line.substr(tick + 1, close - tick - 1)});
    }
    ASSERT_EQ(sources.size(), 5u);
    for (const auto& [name, members] : sources) {
        EXPECT_GT(members.size(), 5u) << name;
        EXPECT_EQ(documented[name], members) << "imaging.md's table of " << name << " differs from its sources";
    }
}

// `make demo` fails with a setup's exit code, naming the run, when either setup fails: its script
// over a build folder whose example setup is a stand-in ending with the case's codes (no
// registry walk, no engine).
TEST(Demo, FailsWithTheExitCodeOfTheRunThatFailed) {
    struct TCase {
        int silent, wizard;
        int code;
        const char* names;  // what standard error says; empty: nothing
    };
    const TCase cases[] = {
        {0, 0, 0, ""},
        {11, 0, 11, "demo: the silent run ended with exit code 11"},
        {0, 3, 3, "demo: the wizard run ended with exit code 3"},
        {5, 11, 5, "demo: the silent run ended with exit code 5"},
    };
    std::string pattern = (fs::temp_directory_path() / "tvx-demo-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path work = pattern;
    const fs::path setup = work / "build" / "examples" / "example-setup";
    fs::create_directories(setup.parent_path());
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.silent) + " " + std::to_string(c.wizard));
        std::ofstream(setup) << "#!/bin/sh\nif [ \"$1\" = /s ]; then exit " << c.silent << "; fi\nexit " << c.wizard
                             << "\n";
        fs::permissions(setup, fs::perms::owner_all);
        const std::string command = "cd '" + work.string() + "' && TMPDIR='" + work.string() + "' bash '" +
                                    (kDocs.parent_path() / "scripts" / "demo.sh").string() +
                                    "' build > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        const std::string err = ReadText(work / "err.txt");
        EXPECT_EQ(err, c.names[0] ? std::string(c.names) + "\n" : std::string()) << ReadText(work / "out.txt");
        EXPECT_NE(ReadText(work / "out.txt").find("exit code: " + std::to_string(c.wizard)), std::string::npos);
    }
    // The runs' machines and pictures go with the script.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"build", "err.txt", "out.txt"}));
    if (!HasFailure()) fs::remove_all(work);
}

}  // namespace
