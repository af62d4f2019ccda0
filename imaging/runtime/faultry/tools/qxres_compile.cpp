// Compiles readable string tables into the C++ source of one resource
// library:
//   qxres_compile <out.cpp> <table.txt>... [--fallback <table.txt>...]
// The tables before --fallback make the library; an id that two of them both
// define is an error. Tables after --fallback (the English ones, for a
// library of another language) only fill in the ids the others lack.
//
// Table format, one entry a line: the decimal id, one blank or tab, the text.
// Blank lines and lines starting with '#' are skipped. In the text, "\n",
// "\t" and "\\" stand for a line feed, a tab and a backslash. Tables are
// UTF-8; the library holds the text in the ANSI code page (Windows-1252), so
// characters outside it are refused. Ids must be unique.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

bool fail(const std::string& where, const std::string& what)
{
    std::cerr << where << ": " << what << "\n";
    return false;
}

int cp1252_of(char32_t c)
{
    static const char32_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
        if (high[i] && high[i] == c)
            return 0x80 + i;
    return -1;
}

// Decodes UTF-8 and escapes into Windows-1252 bytes.
bool decode(const std::string& in, std::string& out, const std::string& where)
{
    for (size_t i = 0; i < in.size();) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b == '\\') {
            if (i + 1 >= in.size())
                return fail(where, "backslash at the end of the text");
            const char e = in[i + 1];
            if (e == 'n')
                out += '\n';
            else if (e == 't')
                out += '\t';
            else if (e == '\\')
                out += '\\';
            else
                return fail(where, std::string("unknown escape \\") + e);
            i += 2;
            continue;
        }
        char32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            return fail(where, "invalid UTF-8");
        }
        if (i + extra >= in.size() && extra > 0)
            return fail(where, "truncated UTF-8");
        for (int k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(in[i + k]);
            if ((cont & 0xC0) != 0x80)
                return fail(where, "invalid UTF-8");
            c = (c << 6) | (cont & 0x3F);
        }
        const int byte = cp1252_of(c);
        if (byte < 0)
            return fail(where, "character outside the ANSI code page");
        if (byte == 0)
            return fail(where, "zero character");
        out += static_cast<char>(byte);
        i += 1 + extra;
    }
    return true;
}

std::string c_literal(const std::string& bytes)
{
    std::string s = "\"";
    char octal[8];
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\' || c == '?') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            s += octal;
        }
    }
    return s + "\"";
}

} // namespace

namespace {

bool read_table(const char* file_name, std::map<unsigned long, std::string>& table,
                std::map<unsigned long, std::string>& origin, bool fill_only)
{
    std::ifstream in(file_name, std::ios::binary);
    if (!in)
        return fail(file_name, "cannot open");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = std::string(file_name) + ":" + std::to_string(number);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
            ++digits;
        if (digits == 0 || digits > 9 || digits >= line.size() ||
            (line[digits] != ' ' && line[digits] != '\t'))
            return fail(where, "expected: <id> <text>");
        const unsigned long id = std::stoul(line.substr(0, digits));
        std::string text;
        if (!decode(line.substr(digits + 1), text, where))
            return false;
        if (fill_only) {
            table.emplace(id, text);
            continue;
        }
        if (!table.emplace(id, text).second)
            return fail(where, "id " + std::to_string(id) + " is defined already in " + origin[id]);
        origin[id] = where;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: qxres_compile <out.cpp> <table.txt>... [--fallback <table.txt>...]\n";
        return 2;
    }
    std::map<unsigned long, std::string> table;
    std::map<unsigned long, std::string> origin;
    bool fill_only = false;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--fallback") {
            fill_only = true;
            continue;
        }
        if (!read_table(argv[i], table, origin, fill_only))
            return 1;
    }

    std::ostringstream out;
    out << "// Generated by qxres_compile from the string tables of the imaging libraries.\n"
        << "#include \"win32/resource_table.h\"\n\n"
        << "extern \"C\" {\n\n"
        << "__attribute__((visibility(\"default\"))) extern const tvx_string_resource "
           "tvx_string_table[] = {\n";
    for (const auto& [id, text] : table)
        out << "    {" << id << "u, " << c_literal(text) << "},\n";
    if (table.empty())
        out << "    {0u, nullptr},\n";
    out << "};\n\n"
        << "__attribute__((visibility(\"default\"))) extern const uint32_t tvx_string_table_size = "
        << table.size() << "u;\n\n} // extern \"C\"\n";

    std::ofstream file(argv[1], std::ios::binary);
    file << out.str();
    return file ? 0 : 1;
}
