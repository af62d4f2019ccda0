// The compiled setup script: 23 items of text lines appended to the engine's image, read once
// at start-up into lists that stay read-only for the whole run; statement parameters and the
// helpers that recognise variable references in them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/strings.h"

namespace tarvex {

struct TLoadedScript {
    rtl::THashedStringList Commands;         // 1: command name per statement
    rtl::THashedStringList Identifiers;      // 2: statement identifier per statement
    rtl::THashedStringList ParamBlocks;      // 3: identifier line, then parameter lines
    rtl::THashedStringList DisabledFlags;    // 4: "" enabled, "C" disabled
    std::string ProductCode;                 // 5
    std::string ProductTitle;                // 6
    std::string ProductTitleMtx;             // 6, second copy: names the ".mtx" translation file
    rtl::TStringList PluginCommands;         // 7
    std::string Publisher, Contact, HelpLink, URLUpdateInfo, Comments;  // 8
    std::string Version;                     // 9
    rtl::TStringList WebBlockValues;         // 10: name line, scrambled value line
    rtl::THashedStringList MediaFolders;     // 11: per statement
    int32_t BuildMode = 0;                   // 12
    rtl::TStringList FeatureSizes;           // 13: feature name line, size line
    std::string RevisionCode;                // 14
    rtl::TStringList MediaFileTable;         // 15: triples of lines
    std::string LanguageDialogLine;          // 16: the line as written (the writer's source)
    bool LanguageDialog = false;             //     set by the reader when that line is "TRUE"
    std::string DefaultLanguage;             // 17
    rtl::TStringList CommandHeaders;         // 18: header line, statement index line
    rtl::TStringList Constants;              // 19: name line, value line
    int32_t FileNameCodePage = 0;            // 20
    rtl::TStringList SourceLocations;        // 21: path "*" line per statement
    int64_t PayloadTotal = 0;                // 22
    rtl::TStringList FileHeaders;            // 23

    void Clear() { *this = TLoadedScript(); }
};

// Lists of parameter blocks searched in order by GetStatementParam (not owned).
using TStatementParamLists = std::vector<const rtl::TStringList*>;

// The loaded script of the run and the parameter lists that point into it.
TLoadedScript& LoadedScript();
TStatementParamLists& StatementParamLists();

// Reads the compiled form from bytes. A text that ends before the last item is complete, or a
// number item that is not a number, raises rtl::EInOutError; bytes after the last item are
// never read.
void ReadCompiledScript(std::string_view text, TLoadedScript& script);
// Reads the file into LoadedScript(), points StatementParamLists() at its parameter blocks and
// deletes the file.
void LoadCompiledScriptFile(const std::string& path);
// The compiled form of a script, "$" parameter lines escaped. A line holding CR or LF, a
// per-statement line equal to "$", or a parameter line that is itself an escape ("$DOLLAR$",
// "$WILD_DOLLAR$", any case) raises rtl::EConvertError: the form cannot carry it.
std::string WriteCompiledScript(const TLoadedScript& script);

// Line n of the statement's parameter block (n = 0: the identifier itself); empty when no list
// holds the identifier or the block, which ends at the next line naming a statement
// identifier of the loaded script, has no line n.
std::string GetStatementParam(const TStatementParamLists& lists, std::string_view identifier, int32_t n);
std::string StripVarDelimiters(std::string_view text);
bool IsVarDefined(std::string_view name);
bool IsVariableReferenceDefined(std::string_view text, bool lenient);

}  // namespace tarvex
