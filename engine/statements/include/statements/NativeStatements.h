// The registry, file, folder, shortcut and file-type statements, and the lists they fill for
// the installer run and the native engine.
#pragma once
#include <string>

#include "rtl/strings.h"

namespace tarvex {

// Triples (value property name, short and long name, description) for the installer's
// shortcut table, and (raw key, translated key, translated description) for its ProgId table.
rtl::TStringList& ShortcutRowList();
rtl::TStringList& ProgIdRowList();
// The first six characters of a shortcut name without blanks around them, "~1|", the name.
std::string ShortAndLongName(const std::string& name);

// Empties the lists the statements keep for the whole run (shortcut and ProgId rows,
// shortcut identities and pins, saved pins): done when a run starts.
void ResetStatementLists();

// Creates the folder level by level, appending each level it made to `created` (innermost
// last). True when every missing level was made (a folder that exists records nothing);
// false when a level cannot be created. A path that is empty, or only backslashes, raises
// EInOutErrorCode "SCannotCreateDir" with code 3.
bool ForceDirectoriesLogged(const std::string& path, rtl::TStringList& created);

}  // namespace tarvex
