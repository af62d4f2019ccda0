// Hands the variable store and the target platform to the system services.
#pragma once

namespace tarvex {

// Makes the system services use VariableStore and the engine's target platform.
void InstallScriptServices();

}  // namespace tarvex
