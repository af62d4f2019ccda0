// Stand-in until the saved state lands: nothing asks for saving.
#include "script/SavedState.h"


namespace tarvex {

bool ApplyChangesRemovedProduct = false;
bool ApplyChangesCopiedSetup = false;

std::string ResolveEngineCache(bool) { return {}; }
bool IsSavedStateMissing(const std::string&) { return true; }
void SaveSavedState(const std::string&, bool, bool) {}
bool HasSavedStateTriggers() { return false; }
std::string InstalledRevisionCode() { return {}; }

}  // namespace tarvex
