// The pool of wizard dialogs, created at start-up and filled with every dialog the script
// shows; dialogs are prepared before they show and unprepared when the next one comes.
//
// The wizard dialogs fill these in: every loaded key holds a runtime dialog form, shown by the
// user-interface back end; a silent run answers NEXT at once. A key the pool does not hold
// fails the statement; only after ResetDialogPool (runs that skip start-up, in tests) it
// answers with scripted results, NEXT when none is queued. Every call is recorded so that
// tests can follow the walk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vcl {
class TForm;
}

namespace tarvex {

// Modal results of a shown dialog.
inline constexpr int32_t kDialogResultCancel = 2;
inline constexpr int32_t kDialogResultNext = 6;
inline constexpr int32_t kDialogResultBack = 7;
inline constexpr int32_t kDialogResultJump = 8;  // jumpTarget names the clicked control

void CreateDialogPool(const std::string& supportFolder);
// Loads the definition and its rule file (definition path + ".zetf"); raises when either
// cannot be read or the definition is bad.
void LoadPoolDialog(const std::string& key, const std::string& definitionPath);
// The form of a key (nullptr when none) and the key of the dialog being shown.
vcl::TForm* FindPoolDialog(const std::string& key);
std::string GetCurrentDialogName();
std::string GetDialogDefinitionPath(const std::string& name);
void FreeDialogPool();

void PrepareDialog(const std::string& key);
void UnprepareDialog(const std::string& key);
// Shows the dialog of `key`. Waiting: its modal result (jumpTarget set for a jump).
// Not waiting: the dialog's window handle.
int32_t ShowPoolDialog(const std::string& key, std::string& jumpTarget, bool wait);
// Hides the dialog being shown (a key that names no dialog hides only that one).
void HidePoolDialog(const std::string& key);
// Locks the window updates of a window while a dialog is prepared; 0 unlocks.
void LockDialogWindowUpdate(uint32_t window);

// Scripted answers for the next waited shows, oldest first.
void QueuePoolDialogResult(int32_t result, const std::string& jumpTarget = "");
// "load <key>", "prepare <key>", "unprepare <key>", "show <key>", "show <key> nowait",
// "hide <key>", "free" in call order.
std::vector<std::string> PoolDialogTrace();
// Forgets queued answers, the trace and the loaded dialogs.
void ResetDialogPool();

}  // namespace tarvex
