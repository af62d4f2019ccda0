// tvxform: compiles a text form into a binary form file, or prints a form file as text.
//
//   tvxform FORM.txt OUT.dfm     text form -> form file with a resource header
//   tvxform --text IN.dfm        form file -> text form on standard output
//
// Errors go to standard error as "file:line: message" (a form file's faults name the
// component and the offset) and the exit code is 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "vcl/FormFile.h"

namespace {

bool ReadAll(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int Usage() {
    std::cerr << "usage: tvxform FORM.txt OUT.dfm\n       tvxform --text IN.dfm\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    const std::string a = argv[1], b = argv[2];
    std::string data;
    if (a == "--text") {
        if (!ReadAll(b, data)) {
            std::cerr << b << ":0: cannot read the file\n";
            return 1;
        }
        try {
            const vcl::TFormObject root = vcl::ParseFormBinary(std::vector<uint8_t>(data.begin(), data.end()));
            std::cout << vcl::FormObjectToText(root);
        } catch (const vcl::EFormFileError& e) {
            std::cerr << b << ":0: " << (e.Component().empty() ? "" : e.Component() + ": ") << e.what() << "\n";
            return 1;
        }
        return 0;
    }
    if (!a.empty() && a[0] == '-') return Usage();
    if (!ReadAll(a, data)) {
        std::cerr << a << ":0: cannot read the file\n";
        return 1;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = vcl::WriteFormBinary(vcl::ParseFormText(data));
    } catch (const vcl::EFormTextError& e) {
        std::cerr << a << ":" << e.Line() << ": " << e.what() << "\n";
        return 1;
    } catch (const vcl::EFormFileError& e) {
        std::cerr << a << ":0: " << e.what() << "\n";
        return 1;
    }
    std::ofstream out(b, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << b << ":0: cannot write the file\n";
        return 1;
    }
    return 0;
}
