// Variable references and script values: expansion of $NAME$ references through the
// variable store, compile-time #NAME# constants, the $NEWLINE$ token, script
// booleans, integer texts and path normalization.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/strings.h"
#include "script/VariableManager.h"

namespace tarvex {

// "$NEWLINE$", and the marker ResolveVarRefMarked gives for an undefined variable.
inline constexpr const char* kNewlineToken = "$NEWLINE$";
inline constexpr const char* kUndefinedMarker = "$QELTNX$";

// Substitutions of one expansion stop at these bounds (a count, and a length of the
// text reached), passes of ExpandBuildConstants at the third; the text reached so far
// is the result. A build constant whose replacement would take the text past the length
// bound (a value holding its own token twice doubles it each pass) is an error instead. Only references that form a circle (a value holding its own
// reference, variables naming each other) come near them: a list of many thousand
// $NEWLINE$-separated items still expands whole.
inline constexpr int32_t kMaxSubstitutions = 1000000;
inline constexpr size_t kMaxExpandedLength = size_t{64} << 20;
inline constexpr int32_t kMaxConstantPasses = 1000;

// The store's expansion: references of defined variables replaced by their values,
// the inserted value scanned again. Each lookup takes the store's lock on its own.
void Expand(TVariableManager& store, std::string_view text, std::string& out);
// The same with each value between double quotes, inner double quotes doubled, for
// expressions: a value cannot end its quoted form early and change the expression.
void ExpandQuoted(TVariableManager& store, std::string_view text, std::string& out);

// On VariableStore().
std::string ExpandVars(std::string_view text);
std::string ExpandVarsQuoted(std::string_view text);
// How many values of data variables the expansions of this thread have put in so far. A value
// expanded while the count moved holds data: stored again, it is stored as data, or what looks
// like a reference in it would be taken as one when it is expanded next.
uint64_t DataSubstitutions();

// The next reference token at or after `position`: true with `position` on its opening
// dollar sign and `name` the text up to the next dollar sign (empty when none follows).
bool NextVariableToken(std::string_view text, std::string& name, size_t& position);
// `text` with the token ($name$) that starts at `position` replaced.
void SpliceToken(std::string_view text, std::string_view name, std::string_view replacement,
                 size_t position, std::string& out);

// The value of a variable named plainly or as $NAME$, expanded once more; the empty
// text (ResolveVarRef) or "$QELTNX$" (ResolveVarRefMarked) when it is undefined.
std::string ResolveVarRef(std::string_view nameOrReference);
std::string ResolveVarRefMarked(std::string_view nameOrReference);

// Replaces #NAME# constants from `constants` (name at even lines, value at the next
// line); the one-argument forms use the constants of the loaded script.
void ExpandBuildConstants(std::string_view text, const rtl::TStringList& constants, std::string& out);
void ExpandBuildConstants(std::string_view text, std::string& out);
std::string ExpandBuildConstants(std::string_view text);

std::string NewlineTokenToCRLF(std::string_view text);
std::string CRLFToNewlineToken(std::string_view text);

// TRUE in any letter case, or exactly -1.
bool IsTrueText(std::string_view text);
std::string BoolToText(bool value);

// Integer texts: blanks, a sign, then decimal digits or hexadecimal ones after "$",
// "x", "X", "0x" or "0X", nothing after. Hexadecimal digits give the bit pattern of
// the width. The Try forms answer false; the others raise rtl::EConvertError with
// "'<text>' is not a valid integer value".
bool TryStrToInt32(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t ScriptStrToInt(std::string_view text);
int64_t ScriptStrToInt64(std::string_view text);

// Expands references in text the script wrote and collapses doubled backslashes, keeping the
// leading pair of a network path. Only for script text: text already expanded (a parameter
// read with ExpandVars or TranslatedParam, a value read from outside) goes to CollapsePath,
// or what looks like a reference in a value from outside would be expanded a second time.
std::string NormalizePath(std::string_view text);
// Doubled backslashes of text already expanded made single, as NormalizePath does; nothing
// is expanded.
std::string CollapsePath(std::string_view expanded);
// Parameters of a program the script runs, as the script wrote them: expanded once, doubled
// backslashes made single, and each value from outside escaped as one piece of an argument
// (win32::EscapeCommandLineValue), so a folder or a value with double quotes in its name
// cannot end the author's quoted argument or add arguments of its own.
// `collapse` false: doubled backslashes are kept too (arguments the statement only expands).
std::string ExpandCommandLine(std::string_view text, bool collapse = true);
// A variable's value as a path: expanded as NormalizePath does, unless it is data (read from
// outside), which is taken as it is; doubled backslashes made single either way.
std::string VariableAsPath(std::string_view name);

}  // namespace tarvex
