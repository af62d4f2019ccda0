// Translation of statement texts at run time: the translation lists of the language in
// force and the lookup that statement handlers run their translatable texts through.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/strings.h"

namespace tarvex {

// The lists the dispatcher loads when a language is chosen, aligned line by line.
// Written on the main thread between statements; read by the handlers on the same thread.
struct TTranslationLists {
    rtl::THashedStringList Map;         // "translations.Map"
    rtl::THashedStringList Translated;  // "translations." + language
    rtl::THashedStringList Keys;        // product title + ".mtx": statement identifiers
    rtl::THashedStringList Original;    // "translations.Original": the texts as translated
    void Clear() { Map.Clear(); Translated.Clear(); Keys.Clear(); Original.Clear(); }
};

TTranslationLists& TranslationLists();

// The language in force; empty when none (then no text is translated).
const std::string& CurrentLanguage();
void SetCurrentLanguage(const std::string& language);
bool LanguageInForce();

// Marker around a variable name that forms the key of a "Localization Variable" text.
inline constexpr const char* kLocVarKeyStart = "BRANWICK$";
inline constexpr const char* kLocVarKeyEnd = "$BRANWICK";
std::string LocalizationVariableKey(std::string_view name);

// The translation of the n-th (from 1) translatable text of the statement whose key is
// given, under the mode of #LOCMODE# ("NEWONLY" when the script defines none); the text
// itself when there is none. #NAME# constants of a translation are replaced; variable
// references are left for the caller.
void LocalizeScriptText(const std::string& text, std::string_view key, int32_t n, std::string& result);
std::string LocalizeScriptText(const std::string& text, std::string_view key, int32_t n);

}  // namespace tarvex
