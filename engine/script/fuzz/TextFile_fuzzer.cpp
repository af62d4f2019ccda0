// Fuzz target of the line reader behind "Read from Text File": a file of arbitrary bytes read
// line by line to its end, and read whole. Checks that the reading ends, that no line holds a
// line break, and that the lines read one by one are the lines read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "machine/machine.h"
#include "script/CompiledScript.h"
#include "script/VariableManager.h"
#include "statements/TextStatements.h"
#include "win32/files.h"

namespace {

int gStatements = 0;

// Runs the statement with these parameters, as a loaded script holds them.
void Read(const std::string& path) {
    const std::string id = "{F" + std::to_string(++gStatements) + "}";
    tarvex::LoadedScript().ParamBlocks.Add(id);
    for (const std::string& p : {path, std::string("LINE"), std::string("EOF")})
        tarvex::LoadedScript().ParamBlocks.Add(p);
    tarvex::ReadFromTextFileStatement(id);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The file lives on the machine the run gives (TARVEX_MACHINE): never the user's.
    if (!std::getenv("TARVEX_MACHINE")) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kFile = "C:\\fuzz.txt";
    DWORD error = 0;
    const std::string host = win32::HostPathOf(kFile, &error);
    if (host.empty()) std::abort();
    {
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    tarvex::LoadedScript().Clear();
    tarvex::StatementParamLists() = {&tarvex::LoadedScript().ParamBlocks};
    tarvex::ClearAllVariables();
    tarvex::CloseScriptTextFile();

    std::string lines;
    size_t count = 0;
    for (;;) {
        Read(kFile);
        const std::string line = tarvex::GetVar("LINE");
        if (line.find_first_of("\r\n") != std::string::npos) __builtin_trap();
        if (count++) lines += "$NEWLINE$";
        lines += line;
        if (tarvex::GetVar("EOF") == "TRUE") break;
        if (count > size + 1) __builtin_trap();  // every line takes at least one byte
    }
    tarvex::ClearAllVariables();
    tarvex::CloseScriptTextFile();
    Read(std::string("#READALL\\") + kFile);
    const std::string whole = tarvex::GetVar("LINE");
    // An empty file (or one that ends at once in a Ctrl-Z) gives no line either way.
    if (whole != lines && !(whole.empty() && count == 1 && lines.empty())) __builtin_trap();
    tarvex::CloseScriptTextFile();
    tarvex::ClearAllVariables();
    tarvex::LoadedScript().Clear();
    return 0;
}
