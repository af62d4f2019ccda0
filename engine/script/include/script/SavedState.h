// Engine cache and saved state of the product.
#pragma once
#include <string>

namespace tarvex {

std::string ResolveEngineCache(bool allUsers);
bool IsSavedStateMissing(const std::string& packagePath);
void SaveSavedState(const std::string& path, bool emptyDataLine, bool full);
// Saving happens only when something asked for it during the run.
bool HasSavedStateTriggers();
// Revision code of the installed product (build mode 3).
std::string InstalledRevisionCode();
// Set by Apply Changes: the product was removed / the setup was copied into the engine cache.
extern bool ApplyChangesRemovedProduct;
extern bool ApplyChangesCopiedSetup;

}  // namespace tarvex
