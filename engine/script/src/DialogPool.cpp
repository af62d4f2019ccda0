// Stand-in until the wizard dialogs land: the pool holds no forms.
#include "script/DialogPool.h"

#include "script/EngineGlobals.h"

namespace tarvex {

void CreateDialogPool(const std::string&) {}
void LoadPoolDialog(const std::string&, const std::string&) {}
std::string GetDialogDefinitionPath(const std::string& name) { return SupportFolderPath + name + ".dfm"; }

}  // namespace tarvex
