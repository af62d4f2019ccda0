// The saved-state file: the feature model, the target folder and the persisted variables
// kept between runs of a product; and the line reader of the engine cache's text files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "install/Bootstrap.h"
#include "install/ComponentTable.h"
#include "install/SecretValues.h"
#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "script/EngineGlobals.h"
#include "script/ScriptDispatcher.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "statements/TextStatements.h"
#include "system/SystemInfo.h"

namespace tarvex {

namespace {

constexpr const char* kSectionEnd = "$";
constexpr int32_t kListSections = 6;
constexpr const char* kLoadOrigin = "LoadComponents";
constexpr const char* kPlatformName = "QELT64WOW";
constexpr const char* kCrLf = "\r\n";

// The lists of a saved-state file and the lines after its sixth "$" line.
struct TStoredState {
    rtl::TStringList lists[kListSections];  // names, selections, deleted, hidden, no-choice, sizes
    int32_t sectionsClosed = 0;
    std::vector<std::string> tail;
};

TStoredState ParseStoredState(std::string_view text) {
    rtl::TStringList lines;
    SplitTextLines(text, lines);
    TStoredState state;
    int32_t i = 0;
    for (; i < lines.Count() && state.sectionsClosed < kListSections; ++i) {
        if (lines[i] == kSectionEnd)
            ++state.sectionsClosed;
        else
            state.lists[state.sectionsClosed].Add(lines[i]);
    }
    state.tail.assign(lines.Items().begin() + i, lines.Items().end());
    return state;
}

void AppendAll(rtl::TStringList& to, const rtl::TStringList& from) {
    for (const std::string& entry : from.Items()) to.Add(entry);
}

// Loaded features appended as they are; their selections stay parallel to the names, so a
// file holding fewer selections than names (or more) cannot shift the selection of every
// feature defined after it. A name without a selection gets the empty entry, which its
// next definition fills.
void AppendFeatures(const rtl::TStringList& names, const rtl::TStringList& selections) {
    TComponentTable& t = ComponentTable();
    const int32_t base = t.Names.Count();
    while (t.Selected.Count() > base) t.Selected.Delete(t.Selected.Count() - 1);
    while (t.Selected.Count() < base) t.Selected.Add("");
    for (int32_t k = 0; k < names.Count(); ++k) {
        t.Names.Add(names[k]);
        t.Selected.Add(k < selections.Count() ? selections[k] : std::string());
    }
}

// Only whole pairs: a name without its size would turn every later pair around.
void AppendSizes(const rtl::TStringList& sizes) {
    rtl::TStringList& to = ComponentTable().Sizes;
    for (int32_t k = 0; k + 1 < sizes.Count(); k += 2) {
        to.Add(sizes[k]);
        to.Add(sizes[k + 1]);
    }
}

void MergeFeatures(const TStoredState& state) {
    TComponentTable& t = ComponentTable();
    const rtl::TStringList& names = state.lists[0];
    const rtl::TStringList& selections = state.lists[1];
    for (int32_t k = 0; k < names.Count() && k < selections.Count(); ++k) {
        for (int32_t i = 0; i < t.Names.Count(); ++i) {
            if (!rtl::SameText(t.Names[i], names[k])) continue;
            while (t.Selected.Count() <= i) t.Selected.Add("");
            t.Selected.Put(i, selections[k]);
        }
    }
    t.Deleted = state.lists[2];
    t.Hidden = state.lists[3];
    t.ChoiceList = state.lists[4];
}

// A value read back from a saved state was expanded when it was saved: it is data now, put in
// as it is wherever it is referenced, never expanded a second time.
void DefineLoaded(const std::string& name, const std::string& value) {
    if (!name.empty()) DefineDataVar(name, value, kLoadOrigin);
}

void ApplyTail(const std::vector<std::string>& tail) {
    // The target folder, the all-users choice and the start-menu folder; the data-folder
    // line is not used.
    const char* fixed[] = {"TARGETDIR", "ALLUSERS", "STARTMENU"};
    for (size_t k = 0; k < 3 && k < tail.size(); ++k) DefineLoaded(fixed[k], tail[k]);
    // Name and value pairs; a name without its value line (a cut file) is left out.
    rtl::TStringList& persisted = PersistedVariableList();
    int32_t platformPairs = 0;  // pairs after QELT64WOW that are not persisted variables
    for (size_t k = 4; k + 1 < tail.size(); k += 2) {
        const std::string& name = tail[k];
        const std::string& value = tail[k + 1];
        if (platformPairs > 0) {
            --platformPairs;
            DefineLoaded(name, value);
            continue;
        }
        if (name == kPlatformName) {
            SetTargetPlatform(value);
            platformPairs = 2;
            continue;
        }
        if (name.empty()) continue;
        // Listed once, however often a run loads the state (a second bootstrap).
        if (persisted.IndexOf(name) < 0) persisted.Add(name);
        DefineLoaded(name, value);
    }
}

std::string ReadHostFile(const std::filesystem::path& host, bool& ok) {
    std::ifstream in(host, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteLine(std::string& out, std::string_view line) {
    out += OneLineText(line);
    out += kCrLf;
}

void WriteList(std::string& out, const rtl::TStringList& list) {
    for (const std::string& entry : list.Items()) WriteLine(out, entry);
    WriteLine(out, kSectionEnd);
}

// The persisted variables with their current values, then the target platform and the two
// engine variables.
void WriteVariables(std::string& out) {
    for (const std::string& name : PersistedVariableList().Items()) {
        WriteLine(out, name);
        WriteLine(out, GetVar(name));
    }
    WriteLine(out, kPlatformName);
    WriteLine(out, GetTargetPlatform());
    for (const char* name : {"OVERRIDECACHE", "NATIVE_ENGINE"}) {
        WriteLine(out, name);
        WriteLine(out, GetVar(name));
    }
}

// The text replaces the file: written beside where the name leads first, then moved over it, so
// that a failed write leaves the old state whole and a link or another name of the old file
// never carries the new text out of the machine.
void ReplaceFile(const std::string& path, const std::string& text) {
    const std::filesystem::path host = HostPathOf(path);
    if (host.empty()) throw rtl::EFCreateError("Cannot create file \"" + path + "\"");
    // A persisted variable that holds a secret makes the file its owner's only, from the
    // moment the new file has the name.
    const int failure = machine::ReplaceFileContents(host.native(), text, HoldsSecretValue(text) ? 0600 : 07777);
    if (failure == ENOSPC || failure == EDQUOT || failure == EFBIG || failure == EIO)
        throw rtl::EWriteError("Cannot write file \"" + path + "\"");
    if (failure) throw rtl::EFCreateError("Cannot create file \"" + path + "\"");
}

}  // namespace

// ---- text lines ----

void SplitTextLines(std::string_view text, rtl::TStringList& lines) {
    lines.Clear();
    size_t start = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.Add(std::string(text.substr(start, i - start)));
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.Add(std::string(text.substr(start)));
}

bool LoadTextLinesFile(const std::string& path, rtl::TStringList& lines) {
    lines.Clear();
    bool ok = false;
    // Only read: the file may lie beside a setup started from a host folder (its instance file).
    const std::string text = ReadHostFile(ReadHostPathOf(path), ok);
    if (ok) SplitTextLines(text, lines);
    return ok;
}

std::string OneLineText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        out += kNewlineToken;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// ---- loading ----

void LoadSavedStateText(std::string_view text, bool merge, bool skipSizes) {
    const TStoredState state = ParseStoredState(text);
    TComponentTable& t = ComponentTable();
    if (merge) {
        MergeFeatures(state);
    } else {
        AppendFeatures(state.lists[0], state.lists[1]);
        AppendAll(t.Deleted, state.lists[2]);
        AppendAll(t.Hidden, state.lists[3]);
        AppendAll(t.ChoiceList, state.lists[4]);
        if (!skipSizes) AppendSizes(state.lists[5]);
    }
    if (state.sectionsClosed == kListSections) ApplyTail(state.tail);
}

void LoadSavedState(const std::string& path, bool merge, bool skipSizes) {
    if (path.empty() || !FileExists(path)) return;
    bool ok = false;
    const std::string text = ReadHostFile(HostPathOf(path), ok);
    if (ok) LoadSavedStateText(text, merge, skipSizes);
}

// ---- saving ----

std::string SavedStateText(bool emptyDataLine) {
    const TComponentTable& t = ComponentTable();
    std::string out;
    WriteList(out, t.Names);
    for (int32_t i = 0; i < t.Names.Count(); ++i) WriteLine(out, i < t.Selected.Count() ? t.Selected[i] : "");
    WriteLine(out, kSectionEnd);
    WriteList(out, t.Deleted);
    WriteList(out, t.Hidden);
    WriteList(out, t.ChoiceList);
    WriteList(out, t.Sizes);
    for (const char* name : {"TARGETDIR", "ALLUSERS", "STARTMENU"}) WriteLine(out, GetVar(name));
    WriteLine(out, emptyDataLine ? std::string() : sys::QueryShortPathName(DataFolder));
    WriteVariables(out);
    return out;
}

void SaveSavedState(const std::string& path, bool emptyDataLine, bool full) {
    if (full) {
        ReplaceFile(path, SavedStateText(emptyDataLine));
        return;
    }
    // Partial: the stored lists, target folder, all-users choice, start-menu folder and data
    // line stay; the variables take the values of this run.
    if (!FileExists(path)) return;
    bool ok = false;
    const std::string old = ReadHostFile(HostPathOf(path), ok);
    if (!ok) return;
    rtl::TStringList lines;
    SplitTextLines(old, lines);
    std::string out;
    int32_t closed = 0, i = 0;
    for (; i < lines.Count() && closed < kListSections; ++i) {
        if (lines[i] == kSectionEnd) ++closed;
        WriteLine(out, lines[i]);
    }
    // A file cut before its lists end is left as it is.
    if (closed < kListSections) return;
    for (int32_t k = 0; k < 4; ++k, ++i) WriteLine(out, i < lines.Count() ? lines[i] : std::string());
    WriteVariables(out);
    ReplaceFile(path, out);
}

bool HasSavedStateTriggers() { return PersistedVariableList().Count() > 0; }

std::string InstalledRevisionCode() { return InstalledRevisionCodeCopy; }

bool IsSavedStateMissing(const std::string& packagePath) {
    const TLoadedScript& script = LoadedScript();
    const std::string revision = script.BuildMode == 3 ? InstalledRevisionCode() : script.RevisionCode;
    return !FileExists(ResolveEngineCache(false) + revision + "\\" + PackageBaseName(packagePath) + ".dat");
}

}  // namespace tarvex
