// Calls the dispatcher makes into units that are not built yet. Each keeps the name its
// unit will have and does the least that lets a run go on; when the unit lands, its
// function leaves this file and the unit's header is included here instead.
#pragma once
#include <cstdint>
#include <string>

#include "install/Bootstrap.h"
#include "install/ComponentTable.h"
#include "rtl/strings.h"

namespace tarvex {

class TScriptRun;

// Script validation: -1 when the whole script is valid.
int32_t CompileScript();
// The command header of a statement (empty: none), from the script's header table.
std::string GetCommandHeader(int32_t statementIndex);

// Installer properties for the next installer run.
void QueueMsiProperty(const std::string& name, const std::string& value);

// Language dialog: the languages to choose from and the one preselected; answers the
// modal result (2 = cancelled) and the chosen entry.
int32_t ShowLanguageDialog(const rtl::TStringList& languages, int32_t preselected, int32_t& chosen);


// A plug-in statement.
void RunPluginStatement(TScriptRun& run);

// Lists the statements keep for the whole run (shortcut identities and pins, saved pins,
// shortcut and ProgId rows), emptied when a run starts; the tray state flags.
void ResetStatementLists();
void ResetTrayState();
void HideTrayIcon();

// Desktop.
bool AreVisualThemesEnabled();
void SetTaskbarErrorState();
void QueryRegisteredOwner(std::string& owner, std::string& organization);
// Today in the user's short date format, now in the user's long time format.
std::string ShortDateText();
std::string LongTimeText();

}  // namespace tarvex
