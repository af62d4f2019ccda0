// The pool of wizard dialogs, created at start-up and filled with every dialog the script shows.
#pragma once
#include <string>

namespace tarvex {

void CreateDialogPool(const std::string& supportFolder);
void LoadPoolDialog(const std::string& key, const std::string& definitionPath);
std::string GetDialogDefinitionPath(const std::string& name);

}  // namespace tarvex
