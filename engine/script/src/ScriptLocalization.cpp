/*
 * Swaps a piece of script text for its translation. Keys, Original and Translated are read by one
 * shared line index: the first matching key marks where a block starts, and n picks a line within
 * it. The text comes back unchanged unless the mode, the key, the original line and the list
 * lengths all allow the swap. The current language is process-wide state that the lookup itself
 * does not read.
 */
#include "script/ScriptLocalization.h"

#include "script/CompiledScript.h"
#include "script/ScriptValues.h"

namespace tarvex {

namespace {

std::string gCurrentLanguage;

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameAsciiText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// The line of a list, or nothing when the list is shorter.
const std::string* LineAt(const rtl::TStringList& list, int64_t index) {
    if (index < 0 || index >= list.Count()) return nullptr;
    return &list[static_cast<int32_t>(index)];
}

// #LOCMODE# when the script defines it, else "NEWONLY".
std::string LocalizationMode() {
    const rtl::TStringList& constants = LoadedScript().Constants;
    // Constants alternate name and value, hence the step of two; a last name without a value is
    // passed over.
    for (int32_t i = 0; i + 1 < constants.Count(); i += 2)
        if (rtl::SameText(constants[i], "LOCMODE")) return ExpandBuildConstants("#LOCMODE#");
    return "NEWONLY";
}

}  // namespace

TTranslationLists& TranslationLists() {
    static TTranslationLists lists;
    return lists;
}

const std::string& CurrentLanguage() { return gCurrentLanguage; }
void SetCurrentLanguage(const std::string& language) { gCurrentLanguage = language; }
bool LanguageInForce() { return !gCurrentLanguage.empty(); }

std::string LocalizationVariableKey(std::string_view name) {
    return std::string(kLocVarKeyStart) + std::string(name) + kLocVarKeyEnd;
}

void LocalizeScriptText(const std::string& text, std::string_view key, int32_t n, std::string& result) {
    result = text;
    std::string mode = LocalizationMode();
    const bool newOnly = rtl::SameText(mode, "NEWONLY");
    const bool varsOnly = rtl::SameText(mode, "VARSONLY");

    if (varsOnly && (key.find(kLocVarKeyStart) == std::string_view::npos ||
                     key.find(kLocVarKeyEnd) == std::string_view::npos))
        return;

    const TTranslationLists& lists = TranslationLists();
    int64_t k = -1;
    for (int32_t i = 0; i < lists.Keys.Count(); ++i) {
        if (SameAsciiText(lists.Keys[i], key)) {
            k = i;
            break;
        }
    }
    if (k < 0) return;
    const int64_t line = k + n - 1;

    // In NEWONLY mode the stored original must still equal the text exactly, case included, so a
    // translation of an older wording is not used.
    if (newOnly) {
        const std::string* original = LineAt(lists.Original, line);
        if (!original || *original != text) return;
    }
    const std::string* translated = LineAt(lists.Translated, line);
    if (!translated) return;
    result = ExpandBuildConstants(*translated);
}

std::string LocalizeScriptText(const std::string& text, std::string_view key, int32_t n) {
    std::string result;
    LocalizeScriptText(text, key, n, result);
    return result;
}

}  // namespace tarvex
