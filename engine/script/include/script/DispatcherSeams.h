// Calls the dispatcher makes into other units, under the names the dispatcher uses.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "install/Bootstrap.h"
#include "install/ComponentTable.h"
#include "install/MsiProperties.h"
#include "rtl/strings.h"
#include "script/ScriptValidation.h"

namespace tarvex {

class TScriptRun;


// Web media blocks: true when the block is in place; an acquisition that fails raises an
// error. The proxy texts and the resume flag are the dispatcher's and may be changed.
struct TWebBlockState;
bool AcquireWebMediaBlock(const std::string& block, rtl::THashedStringList& urls, TWebBlockState& state);
// The web media code (engine/install) unless a test puts its own here.
std::function<bool(const std::string& block, rtl::THashedStringList& urls, TWebBlockState& state)>&
WebMediaBlockSeam();

// Language dialog (engine/dialogs, RetryDialogs.cpp): the languages to choose from and the
// one preselected; answers the modal result (2 = cancelled) and the chosen entry.
int32_t ShowLanguageDialog(const rtl::TStringList& languages, int32_t preselected, int32_t& chosen);


// The tray state flags (engine/statements, MessageStatements.cpp).
void ResetTrayState();
void HideTrayIcon();

// Desktop.
bool AreVisualThemesEnabled();
// Today in the user's short date format, now in the user's long time format.
std::string ShortDateText();
std::string LongTimeText();

}  // namespace tarvex
