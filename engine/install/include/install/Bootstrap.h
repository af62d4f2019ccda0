// The product's identity, its engine cache and the state kept between runs.
//
// RunBootstrap runs before the first statement of a run (and again when OVERRIDECACHE
// changes or the setup becomes a new instance): it settles the product and revision codes,
// finds the engine cache, tells the script whether this is a first installation, a
// maintenance run or an upgrade, and loads the saved state of the installed version.
//
// The saved-state file holds, one entry a line (CR LF): the feature names, their selections,
// the deleted, hidden and no-choice features and the size pairs, each list closed by a line
// "$"; then TARGETDIR, ALLUSERS, STARTMENU and the data-folder line; then name and value
// lines of the persisted variables, and the pairs QELT64WOW, OVERRIDECACHE and
// NATIVE_ENGINE. Other programs can write the folders it lies in, so every reader here takes
// any bytes: a short or broken file loads what it holds and never stops the run, except that
// a size that is not a number raises rtl::EConvertError where ComponentSize reads it.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/strings.h"
#include "script/CompiledScript.h"
#include "script/SavedState.h"

namespace tarvex {

// ---- product identity ----
// DefaultInstallRoot + product title + "\", set by the bootstrap (empty before the first).
extern std::string DefaultTargetFolder;
// The data folder the start-up chose, kept when a web-media setup moves the data folder
// into the engine cache (empty until then).
extern std::string StartupDataFolder;

// The program-files folder on Windows 9x and for an administrator, else the parent of the
// user's documents folder; with a trailing backslash.
std::string DefaultInstallRoot();
// An administrator on Windows NT kinds; never on Windows 9x.
bool DefaultAllUsers();

// The package path of the run in progress (support folder + executable base name + ".msi"
// outside a run) and its base name.
std::string RunPackagePath();
std::string PackageBaseName(const std::string& packagePath);

void RunBootstrap();

// ---- text files of the engine cache ----
// Lines of a text: each ends at CR LF, a lone CR or a lone LF; a last line without an end
// counts too. Zero bytes stay in their line.
void SplitTextLines(std::string_view text, rtl::TStringList& lines);
// The lines of a file; false (lines empty) when it cannot be read.
bool LoadTextLinesFile(const std::string& path, rtl::TStringList& lines);
// "instance.dat": its first three lines are the product code, revision code and title;
// a line the file does not have, or an empty one, leaves that value as it was (an empty
// revision code would make the cache root itself the revision's folder).
void ApplyInstanceLines(const rtl::TStringList& lines, TLoadedScript& script);
// base + ".lnk" into the saved pin list and base + ".par" into the installer property lines
// of the run in progress, each when it exists.
void LoadCachedLists(const std::string& base, bool pins, bool properties);

// ---- saved state ----
// Nothing when the file does not exist. Merge: the loaded selections go to the features
// defined now (names compared ignoring ASCII case) and the loaded deleted, hidden and
// no-choice lists replace the current ones; size pairs are not loaded. Skip sizes: size
// pairs are not loaded.
void LoadSavedState(const std::string& path, bool merge = false, bool skipSizes = false);
// The same from the file's bytes.
void LoadSavedStateText(std::string_view text, bool merge, bool skipSizes);
// The whole file as SaveSavedState writes it in full.
std::string SavedStateText(bool emptyDataLine);
// The text on one line: every CR LF, lone CR and lone LF becomes "$NEWLINE$".
std::string OneLineText(std::string_view text);

}  // namespace tarvex
