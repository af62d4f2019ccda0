// Native actions that change the registry, the environment, INI files, file types and
// shortcuts. Each reports its weight, records its undo entry and changes the machine in
// one step with retry.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "NativeAction.h"
#include "NativeUndoLog.h"
#include "com/runtime.h"
#include "com/shell_link.h"
#include "install/SecretValues.h"
#include "install/SetupLog.h"
#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "rtl/exceptions.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptValues.h"
#include "system/FileUtils.h"
#include "system/uRegEx.h"
#include "win32/cmdline.h"
#include "win32/desktop.h"
#include "win32/error.h"
#include "win32/inifile.h"

namespace tarvex {

namespace {

// Bodies of five native actions, and the INI helpers an undo uses to put a file back as it was. A
// body reads its numbered fields, builds a text with secrets masked where it can hold one, and
// usually records an undo entry before it changes anything, so exits that change nothing have to
// take that entry back. The change runs as a lambda in `Step`; shortcuts have a retry loop of
// their own, and file types write through the thread. Most bodies end with `!a.abort`, so a
// failure the error policy lets pass does not end the run. `RestoreFoundIniLine` writes CR LF
// throughout, so `KeepIniLineEnds` has to come after it.
struct TRoot {
    HKEY key = nullptr;
    const char* name = "";
    // The predefined handle's value as a signed 32-bit number, the form the undo entries carry:
    // HKEY_LOCAL_MACHINE is 0x80000002, logged as -2147483646.
    int32_t signedValue = 0;
};

// A number outside 0 to 3 gives a null key and an empty name. `WriteRegistryAction` turns that
// into an ordinary failed step, so a bad root goes through the error policy instead of reaching
// the registry calls.
TRoot RootOfField(int32_t number) {
    switch (number) {
        // Written as a difference because 2147483648 does not fit an int, so the lowest value
        // cannot be written as one literal.
        case 0: return {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT", -2147483647 - 1};
        case 1: return {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", -2147483647};
        case 2: return {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", -2147483646};
        case 3: return {HKEY_USERS, "HKEY_USERS", -2147483645};
        default: return {};
    }
}

// An empty part adds no backslash, so a write to a key's default value does not show a doubled
// separator.
std::string WithBackslash(const std::string& text) { return text.empty() ? text : text + "\\"; }

// The key a write in the current registry view lands in, for the log: in the 32-bit view
// HKLM\SOFTWARE\X is HKLM\SOFTWARE\Wow6432Node\X, and the classes each view keeps for itself
// (CLSID and its kind) live under Classes\Wow6432Node.
std::string ViewedKey(HKEY root, const std::string& key) {
    // Only the text for the log changes here; the write itself gets the key as the action named
    // it.
    if (sys::RegViewFlag.load() != KEY_WOW64_32KEY) return key;
    // Matches whole path components, ignoring case: at 0, "Software\X" starts with "SOFTWARE", but
    // "SOFTWAREX" does not, because the character after the match must be a backslash or the end.
    const auto starts = [&key](size_t at, const char* part) {
        const size_t n = std::strlen(part);
        return key.size() >= at + n && rtl::SameText(std::string_view(key).substr(at, n), part) &&
               (key.size() == at + n || key[at + n] == '\\');
    };
    const auto redirectedClass = [&](size_t at) {
        for (const char* name : {"CLSID", "DirectShow", "Interface", "Media Type", "MediaFoundation"})
            if (starts(at, name)) return true;
        return false;
    };
    if (root == HKEY_CLASSES_ROOT) return redirectedClass(0) ? "Wow6432Node\\" + key : key;
    // "SOFTWARE\" is 9 characters, so what follows it starts at 9. A bare "SOFTWARE" has nothing
    // below it to redirect, and a key that already names Wow6432Node must not get it twice.
    if (root != HKEY_LOCAL_MACHINE || !starts(0, "SOFTWARE") || key.size() <= 9 || starts(9, "Wow6432Node"))
        return key;
    // "SOFTWARE\Classes\" is 17 characters: "SOFTWARE\Classes\CLSID\{A}" becomes
    // "SOFTWARE\Classes\Wow6432Node\CLSID\{A}", while "SOFTWARE\Classes\.txt" stays. For a bare
    // "SOFTWARE\Classes" the test at 17 fails on the length, so `substr(17)` is not reached past
    // the end.
    if (starts(9, "Classes"))
        return redirectedClass(17) ? key.substr(0, 17) + "Wow6432Node\\" + key.substr(17) : key;
    return key.substr(0, 9) + "Wow6432Node\\" + key.substr(9);
}

constexpr DWORD kErrorInvalidData = 1700;  // the system's "string binding is invalid"

// A DWORD's data: any number from -2147483648 to 4294967295, a negative one standing for its
// 32-bit pattern (-1 is FFFFFFFF), so every DWORD value can be written in decimal.
bool DwordOfText(const std::string& data, uint32_t& value) {
    int32_t small = 0;
    // The signed reading comes first and covers the negative numbers. "3000000000" is too large
    // for it and is taken by the 64-bit reading below; "-3000000000" and "4294967296" fail both
    // and are refused.
    if (TryStrToInt32(data, small)) {
        value = static_cast<uint32_t>(small);
        return true;
    }
    int64_t wide = 0;
    if (!TryStrToInt64(data, wide) || wide < 0 || wide > 0xFFFFFFFFLL) return false;
    value = static_cast<uint32_t>(wide);
    return true;
}
constexpr DWORD kInvalidParameter = 87;

}  // namespace

// Field 1 "TRUE" turns the undo entry off, field 2 picks the root, then come key, value name, data
// and type. The entry is recorded after the progress step, so a run stopped there leaves none, and
// before the write, so a write cut short still has its undo.
bool WriteRegistryAction(TActionRun& a) {
    TRegistryViewScope view(true);
    const bool noUndo = rtl::SameText(a.Field(1), "TRUE");
    const int32_t number = ScriptStrToInt(a.Field(2));  // not an integer: raises
    const TRoot root = RootOfField(number);
    const std::string& key = a.Field(3);
    const std::string& name = a.Field(4);
    const std::string& data = a.Field(5);
    const std::string& type = a.Field(6);
    // What is shown and logged of the write has a secret's value masked; the registry gets it.
    const std::string text = MaskSecretValues(WithBackslash(root.name) + WithBackslash(key) + WithBackslash(name) + data);
    if (!a.t.ReportProgress(text, 512)) return false;
    if (!noUndo) LogNativeAction("Write Registry", rtl::ToCommaText({std::to_string(root.signedValue), key, name}));
    // The log names the key written (after the view's redirection), then the value name
    // ("(Default)" for the key's own value) and the data apart from it.
    std::string shownName = name;
    // One trailing backslash is taken off the name for the log line only; the write still uses the
    // name as given.
    if (!shownName.empty() && shownName.back() == '\\') shownName.pop_back();
    if (shownName.empty()) shownName = "(Default)";
    const std::string success = "        < " + std::string(root.name) + "\\" + ViewedKey(root.key, key) + " : " +
                                shownName + " = " + MaskSecretValues(data) + " >";
    const bool written = a.Step(
        [&](DWORD& code) {
            // Tested inside the attempt so that an unknown root is reported by the error policy
            // like a refused write.
            if (!root.key) {
                code = kInvalidParameter;
                return false;
            }
            if (rtl::SameText(type, "STRING")) return sys::RegWriteString(root.key, key, name, code, data);
            if (rtl::SameText(type, "INTEGER")) {
                uint32_t value = 0;
                if (!DwordOfText(data, value)) {
                    code = kErrorInvalidData;
                    return false;
                }
                return sys::RegWriteDWord(root.key, key, name, code, value);
            }
            if (rtl::SameText(type, "EXPANDSTRING")) return sys::RegWriteExpandString(root.key, key, name, code, data);
            // Each try reads the list afresh, so a retry builds on what the registry holds at that
            // moment and not on a text joined earlier.
            if (rtl::SameText(type, "APPEND") || rtl::SameText(type, "PREPEND")) {
                std::string old;
                DWORD kind = 0;
                // Only a value that is a REG_MULTI_SZ already is added to; a missing value, or one
                // of another type, is written as a list with the new string alone.
                if (sys::RegGetValueType(root.key, key, name, kind) && kind == REG_MULTI_SZ) {
                    // A list that cannot be read fails the try, because writing without it would
                    // replace the existing strings with the new one.
                    if (!sys::RegReadMultiString(root.key, key, name, code, old)) return false;
                    while (!old.empty() && old.back() == '\0') old.pop_back();
                }
                // Strings joined by single zero bytes; the writer ends the list.
                std::string value = data;
                // With "A" and "B" in the list and "C" as data, APPEND gives A, B, C and PREPEND
                // gives C, A, B. An empty list takes the data alone, since a leading zero byte
                // would read as the list's end.
                if (!old.empty()) value = rtl::SameText(type, "APPEND") ? old + '\0' + data : data + '\0' + old;
                return sys::RegWriteMultiString(root.key, key, name, code, value);
            }
            if (rtl::SameText(type, "BINARY")) {
                sys::TByteArray bytes;
                sys::HexToBytes(data, bytes);
                return sys::RegWriteBinary(root.key, key, name, code, bytes);
            }
            // A type none of the tests knows writes nothing and fails with code 0, so the error
            // policy decides here too.
            code = 0;
            return false;
        },
        text, success, false);
    // A write that failed after it made the key's missing levels (a registry that cannot take
    // the value) keeps its entry, whose undo takes the levels away again; otherwise the entry
    // goes with the write.
    if (!written && !noUndo) {
        // The entry logged above was given three items: root, key and name. More than three means
        // that key levels were recorded with it, and the key existing now shows that the failed
        // write got as far as making them. `Step` was told false for its last argument so that it
        // leaves this choice to the code here.
        const std::vector<TNativeUndoEntry> entries = NativeUndoEntries();
        const bool madeLevels = !entries.empty() && entries.back().action == "Delete Registry" &&
                                rtl::FromCommaText(entries.back().data).size() > 3 && root.key &&
                                sys::RegKeyExists(root.key, key);
        if (!madeLevels) DropLastNativeLogEntry();
    }
    return !a.abort;
}

// Operation 1 writes only where no value exists, 2 removes the value, any other number writes.
// Combination 2 replaces, 0 puts the text before the old value, any other number puts it after.
// Removing records no undo entry.
bool SetEnvironmentAction(TActionRun& a) {
    TRegistryViewScope view(true);
    const std::string& name = a.Field(1);
    const std::string& value = a.Field(2);
    const int32_t operation = ScriptStrToInt(a.Field(3));
    const int32_t combination = ScriptStrToInt(a.Field(4));
    const bool recordUndo = IsTrueText(a.Field(5));
    const bool system = IsTrueText(a.Field(6));
    const TRoot root = RootOfField(system ? 2 : 1);
    const std::string key =
        system ? "System\\CurrentControlSet\\Control\\Session Manager\\Environment" : "Environment";
    const bool exists = sys::RegValueExists(root.key, key, name);
    // Leaves before anything is logged, so there is no entry to take back.
    if (operation == 1 && exists) return true;
    DWORD type = REG_SZ;
    std::string text = value;
    // The value a replacing write takes away, and its type ("1" plain, "2" expandable).
    std::string replaced, replacedType;
    if (combination == 2 && exists) {
        DWORD existing = 0, error = 0;
        // The type is asked first because plain and expandable values are read by different calls.
        sys::RegGetValueType(root.key, key, name, existing);
        const bool read = existing == REG_EXPAND_SZ ? sys::RegReadExpandString(root.key, key, name, error, replaced)
                                                    : sys::RegReadString(root.key, key, name, error, replaced);
        if (read) replacedType = existing == REG_EXPAND_SZ ? "2" : "1";
    }
    // The value an adding write finds.
    std::string old;
    if (combination != 2 && exists) {
        DWORD existing = 0, error = 0;
        sys::RegGetValueType(root.key, key, name, existing);
        const bool read = existing == REG_EXPAND_SZ ? sys::RegReadExpandString(root.key, key, name, error, old)
                                                    : sys::RegReadString(root.key, key, name, error, old);
        // No separator is put in, so the field has to bring its own: old "C:\A" with value ";C:\B"
        // gives "C:\A;C:\B" when added at the end.
        if (read) text = combination == 0 ? value + old : old + value;
        // An expandable value stays expandable when text is added; written back as plain, its
        // %NAME% parts would no longer be expanded.
        if (existing == REG_EXPAND_SZ) type = REG_EXPAND_SZ;
    }
    bool recorded = false;
    if (recordUndo && operation != 2) {
        // The position of an item is its meaning: root, key, name, the added text, its type and
        // its place. A previous value with its marker may follow, and after that the key levels. A
        // new item must not shift these.
        std::vector<std::string> items = {std::to_string(root.signedValue), key, name, value,
                                          type == REG_EXPAND_SZ ? "2" : "1",
                                          // Where the text goes: its undo takes it from there.
                                          combination == 2 ? "TRUE" : combination == 0 ? "START" : "END"};
        if (!replacedType.empty()) {
            // Marker "1" or "2" comes with the previous value, for a plain or an expandable one.
            // The branches below use "0" and "3" with an empty text, so the marker tells the cases
            // apart.
            items.push_back(replaced);
            items.push_back(replacedType);
        } else if (!exists) {
            // The write creates the value: its undo takes it away once it is empty again, and
            // then the key levels the write makes, deepest first, while they are empty.
            items.push_back("");
            items.push_back("0");
            // Climbs from the full key until a level exists: for A\B\C where only A is there, it
            // lists A\B\C and then A\B. It has to run before the write, which makes those levels.
            for (std::string level = key; !level.empty() && !sys::RegKeyExists(root.key, level);) {
                items.push_back(level);
                const size_t slash = level.find_last_of('\\');
                level = slash == std::string::npos ? std::string() : level.substr(0, slash);
            }
        } else if (!old.empty()) {
            // The write adds to a value that holds entries, another product's (which may go
            // first) or the user's: the undo takes the value away once nothing is left in it
            // ("3"), and the key levels that hold nothing but the way to it, deepest first.
            items.push_back("");
            items.push_back("3");
            // What a level must hold alone: the value in its own key, then the level below.
            std::string only = name;
            // True for the first round only: the value's own key must hold that one value and no
            // subkeys, while a level above it must hold no values and just the subkey climbed
            // from.
            bool valueLevel = true;
            for (std::string level = key; !level.empty();) {
                std::string names, subKeys;
                if (!sys::RegListValueNames(root.key, level, names) ||
                    !sys::RegListSubKeyNames(root.key, level, subKeys))
                    break;
                // The listed names are compared as one text, so a second name makes them differ.
                // With PATH and TEMP in the key, the loop stops at once and no level is recorded.
                const bool alone = valueLevel ? subKeys.empty() && rtl::SameText(names, only)
                                              : names.empty() && rtl::SameText(subKeys, only);
                if (!alone) break;
                items.push_back(level);
                const size_t slash = level.find_last_of('\\');
                only = level.substr(slash == std::string::npos ? 0 : slash + 1);
                valueLevel = false;
                // Becomes empty above the topmost component, which ends the loop, so the root
                // itself is not listed for removal.
                level = slash == std::string::npos ? std::string() : level.substr(0, slash);
            }
        }
        LogNativeAction("Set Environment", rtl::ToCommaText(items));
        recorded = true;
    }
    const std::string shown = MaskSecretValues(name + "=" + text);
    if (!a.t.ReportProgress(shown, 1024)) return false;
    const bool ok = a.Step(
        [&](DWORD& code) {
            // Removing uses the same step and retry as writing; `text` has no part in it beyond
            // the line shown.
            if (operation == 2) return sys::RegRemoveValue(root.key, key, name, code);
            return type == REG_EXPAND_SZ ? sys::RegWriteExpandString(root.key, key, name, code, text)
                                         : sys::RegWriteString(root.key, key, name, code, text);
        },
        shown, "        < " + shown + " >", recorded);
    if (ok) {
        // Tells the top-level windows that the environment changed, without waiting for them.
        static const char kEnvironment[] = "Environment";
        // The text "Environment" is what Explorer and other listeners look for in this message to
        // reload their variables. The result is not looked at, because the value is already
        // written by then.
        SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kEnvironment),
                            SMTO_ABORTIFHUNG, 5000, nullptr);
    }
    return !a.abort;
}

namespace {

// A missing file, section or key gives an empty text, the same as an entry with no value, so
// callers cannot tell these apart.
std::string ReadIniEntry(const std::string& file, const std::string& section, const std::string& key) {
    std::string buffer(266240, '\0');
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                             static_cast<DWORD>(buffer.size()), file.c_str());
    // The call returns the length without the closing zero, so this cuts the buffer to the value
    // alone.
    buffer.resize(n);
    return buffer;
}

// Takes off control characters as well as blanks. The cast matters: as signed chars, bytes from
// 0x80 up would compare below the blank and letters of the code page would be lost.
std::string Trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

// Empty items are kept: "a,,b" gives three items and an empty text gives one empty item. Blanks
// around an item stay with it, so callers trim before they compare.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

bool ListHolds(const std::string& list, const std::string& value) {
    for (const std::string& item : SplitList(list))
        if (rtl::SameText(Trimmed(item), Trimmed(value))) return true;
    return false;
}

}  // namespace

bool RemoveIniListItem(const std::string& current, const std::string& value, std::string& newValue) {
    // Removes every item equal to the value (ignoring case and blanks around it), never a
    // part of another item.
    if (!ListHolds(current, value)) return false;
    // The `first` flag decides about the comma, not `kept` being empty: with "x" taken from ",a,x"
    // the first kept item is empty, and the result must still be ",a".
    std::string kept;
    bool first = true;
    for (const std::string& item : SplitList(current)) {
        if (rtl::SameText(Trimmed(item), Trimmed(value))) continue;
        if (!first) kept += ",";
        kept += item;
        first = false;
    }
    // Taking "b" from "a, B ,c" gives "a,c"; taking the only item gives an empty text, which the
    // INI action treats as removing the whole entry. When nothing matches, `newValue` is left
    // untouched.
    newValue = Trimmed(kept);
    return true;
}

// Operation 0 writes the value, 1 writes it only where the entry is empty or missing, 2 removes
// the entry, 3 puts the value at the front of a comma list and 4 takes it out of one. Operations 2
// and 4 record no undo entry.
bool EditIniFileAction(TActionRun& a) {
    TRedirectionScope redirection(true);
    const std::string file = LexicalWindowsPath(a.Field(1));
    const std::string& section = a.Field(2);
    const std::string& key = a.Field(3);
    const std::string& value = a.Field(4);
    const int32_t operation = ScriptStrToInt(a.Field(5));
    bool recorded = false;
    if (operation == 0 || operation == 1 || operation == 3) {
        // Only operation 3 logs the value, since its undo has to know which item was added.
        LogNativeAction("Edit INI File", rtl::ToCommaText({file, section, key, operation == 3 ? value : ""}));
        recorded = true;
    }
    std::string newValue = value;
    if (operation == 4) {
        // The item is not in the list, so there is nothing to change and nothing has been logged
        // yet.
        if (!RemoveIniListItem(ReadIniEntry(file, section, key), value, newValue)) return true;
    }
    if (operation == 1 || operation == 3) {
        const std::string current = ReadIniEntry(file, section, key);
        if (operation == 1 && !current.empty()) {
            // The entry was logged before the current value was looked at. It has to go again, or
            // the undo would act on an entry this action never changed.
            DropLastNativeLogEntry();
            return true;
        }
        if (operation == 3 && !current.empty()) {
            // A list that holds the value already stays as it is.
            if (ListHolds(current, value)) {
                DropLastNativeLogEntry();
                return true;
            }
            // Adding "b" to "a" gives "b, a". An empty entry gets the value alone, without a
            // trailing comma.
            newValue = value + ", " + current;
        }
    }
    // The INI file gets the value; what is shown, logged and named in an error has a secret masked.
    const std::string shown = MaskSecretValues(file + ": [" + section + "] " + key + "=" + newValue);
    if (!a.t.ReportProgress(shown, 10240)) return false;
    const bool remove = operation == 2 || (operation == 4 && newValue.empty());
    a.Step(
        [&](DWORD& code) {
            // A null value pointer tells the system to delete the key; an empty string would leave
            // "key=" in the file.
            const BOOL ok = WritePrivateProfileStringA(section.c_str(), key.c_str(),
                                                       remove ? nullptr : newValue.c_str(), file.c_str());
            if (!ok) code = GetLastError();
            return ok != FALSE;
        },
        shown + IniFileNote(file), "        < " + shown + " >", recorded);
    return !a.abort;
}

// Writes the type's description and icon, points each extension at the type, then writes its
// verbs. The first write that returns false ends the action, and the keys written before it stay
// for the undo to deal with.
bool CreateFileTypeAction(TActionRun& a) {
    TRegistryViewScope view(true);
    TRedirectionScope redirection(true);
    const std::string& id = a.Field(1);
    const std::string& program = a.Field(2);
    const std::string& description = a.Field(3);
    const std::string& iconFile = a.Field(4);
    const std::string& iconIndex = a.Field(5);
    const std::vector<std::string> extensions = rtl::FromCommaText(a.Field(6));
    const std::vector<std::string> verbs = rtl::FromCommaText(a.Field(7));
    const std::string shown = id + ": " + description + "/" + program;
    if (!a.t.ReportProgress(shown, 5120)) return false;
    const auto write = [&a](const std::string& key, const std::string& data) {
        return a.t.WriteRegistryString(0, key, "", data, false);
    };
    if (!write(id, description)) return false;
    // The shell reads this value as "file,index"; without an index the file stands alone.
    if (!iconFile.empty() && !write(id + "\\DefaultIcon", iconIndex.empty() ? iconFile : iconFile + "," + iconIndex))
        return false;
    for (const std::string& extension : extensions)
        if (!extension.empty() && !write(extension, id)) return false;
    for (const std::string& verbText : verbs) {
        // Each verb is a comma text inside the comma text of field 7: verb, arguments, DDE
        // command, DDE application and DDE topic.
        std::vector<std::string> v = rtl::FromCommaText(verbText);
        // Pads a short verb with empty texts so that the indexes up to 4 are valid; a verb without
        // a DDE command then writes no ddeexec keys.
        v.resize(5);
        if (v[0].empty()) continue;
        const std::string base = id + "\\Shell\\" + v[0];
        if (!write(base + "\\Command", win32::QuoteArgument(program, true) + " " + v[1])) return false;
        if (!v[2].empty()) {
            if (!write(base + "\\ddeexec", v[2]) || !write(base + "\\ddeexec\\application", v[3]) ||
                !write(base + "\\ddeexec\\topic", v[4]))
                return false;
        }
    }
    WriteSetupLog("        < " + shown + " >");
    return true;
}

// Fills a shell link object and saves it as a file. `error` is empty on success and otherwise
// holds the system's message. The setters' results are not looked at; whether the file could be
// saved decides.
bool CreateShortcutFile(const std::string& target, const std::string& folder, const std::string& file,
                        const std::string& arguments, const std::string& description, const std::string& iconFile,
                        int32_t showCommand, int32_t iconIndex, std::string& error) {
    error.clear();
    CoInitialize(nullptr);
    IShellLinkA* link = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&link));
    if (FAILED(hr) || !link) {
        error = SystemErrorText(static_cast<DWORD>(hr));
        return false;
    }
    IPersistFile* persist = nullptr;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(hr)) {
        link->SetPath(target.c_str());
        link->SetWorkingDirectory(folder.c_str());
        link->SetArguments(arguments.c_str());
        link->SetDescription(description.c_str());
        link->SetShowCmd(showCommand);
        link->SetIconLocation(iconFile.c_str(), iconIndex);
        // The name is ANSI text of the machine's code page, as every path of the engine.
        std::u16string wide;
        // `IPersistFile::Save` takes a UTF-16 name, while the link's other texts go through the
        // ANSI interface as they are.
        machine::cp::ToUtf16(machine::GetProfile().ansi_code_page, file, wide, false);
        hr = persist->Save(wide.c_str(), FALSE);
        persist->Release();
    }
    link->Release();
    if (FAILED(hr)) error = SystemErrorText(static_cast<DWORD>(hr));
    return SUCCEEDED(hr);
}

bool CreateShortcutAction(TActionRun& a) {
    TRedirectionScope redirection(true);
    const std::string& name = a.Field(1);
    const std::string& description = a.Field(2);
    const std::string folder = LexicalWindowsPath(a.Field(3));
    const std::string& target = a.Field(4);
    const std::string& arguments = a.Field(5);
    const std::string& workFolder = a.Field(6);
    const std::string& iconFile = a.Field(7);
    const std::string& iconIndexText = a.Field(8);
    const std::string& show = a.Field(9);
    // The missing folder is made by the "Create Folder" action, whose failure ends this one.
    if (!sys::DirExistsAnsi(folder) && !a.Nested("Create Folder", {folder})) return false;
    const std::string file = sys::IncludeBackslash(folder) + name + ".lnk";
    if (!a.t.ReportProgress(file, 10240)) return false;
    // A show state without a mapping of its own opens a normal window.
    const int32_t showCommand = show == "1" ? 3 : show == "2" ? 7 : 1;
    int32_t iconIndex = 0;
    // The failed parse may have touched the number, so it is set back to the first icon.
    if (!TryStrToInt32(iconIndexText, iconIndex)) iconIndex = 0;
    if (AnsiFileExists(file)) {
        // A shortcut whose copy cannot be kept is not replaced.
        if (!a.Step([&](DWORD& code) { return LogReplacedFile(file, code); },
                    file + "\r\r(the copy of the file it replaces cannot be kept for the undo)", "", false))
            return !a.abort;
    } else {
        LogNativeAction("Create File", file);
    }
    std::string error;
    bool failed = false;
    // A loop of its own instead of `Step`, because the error text differs from try to try and
    // `Step` takes one fixed text. The count bounds the tries even when each prompt is answered
    // with retry.
    TRetryPauses pauses;
    for (int32_t tries = 0; tries < 1000; ++tries) {
        if (CreateShortcutFile(target, sys::IncludeBackslash(workFolder), file, arguments, description, iconFile,
                               showCommand, iconIndex, error)) {
            failed = false;
            break;
        }
        failed = true;
        bool retry = false;
        const std::string text =
            (error.empty() ? RuntimeMessage(TMessageId::UnableToCreateShortcut) : error) + "\r\r" + file;
        a.abort = a.ProcessError(text, retry, static_cast<DWORD>(-1));
        if (a.abort || !retry || (a.t.Stopping())) break;
        // False means the pauses are used up and `abort` is set, so the return below ends the run.
        if (!a.BeforeRetry(pauses, text)) break;
    }
    if (failed) {
        // Takes back the entry recorded above, be it the kept copy or the new file, since no
        // shortcut was written.
        DropLastNativeLogEntry();
        return !a.abort;
    }
    WriteSetupLog("        < " + file + " >");
    return true;
}

}  // namespace tarvex

namespace tarvex {

std::string ReadIniEntryText(const std::string& file, const std::string& section, const std::string& key) {
    return ReadIniEntry(file, section, key);
}

std::string IniFileNote(const std::string& file) {
    const DWORD attributes = GetFileAttributesA(file.c_str());
    // The first test is needed because the invalid value has every bit set, so a missing file
    // would otherwise pass as a folder. The leading line break puts the note on a line of its own
    // below the error text.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return "\r(" + file + " is a folder, not an INI file)";
}

namespace {

// The lines of an INI file; false when it is no regular file or cannot be read as text.
bool IniFileLines(const std::string& file, std::filesystem::path& host, std::vector<std::string>& lines) {
    const machine::HostPath h = machine::ResolveAnsi(file);
    std::error_code ec;
    // The overload with an error code keeps a path that cannot be queried from throwing; it counts
    // as no regular file.
    if (!h || !std::filesystem::is_regular_file(h.host, ec)) return false;
    host = h.host;
    std::ifstream in(host, std::ios::binary);
    std::string bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    return !in.bad() && win32::ProfileLines(bytes, lines);
}

std::string TrimmedIniText(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return text.substr(b, text.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::string IniEntryLine(const std::string& file, const std::string& section, const std::string& key) {
    std::filesystem::path host;
    std::vector<std::string> lines;
    if (!IniFileLines(file, host, lines)) return {};
    const size_t at = win32::ProfileKeyLine(lines, section, key);
    // An index past the last line means the key was not found.
    return at < lines.size() ? lines[at] : std::string();
}

void RestoreFoundIniLine(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& foundLine) {
    const size_t eq = foundLine.find('=');
    // A found line without "=", which includes the empty one for an entry that was not there, has
    // no value to compare, so the file stays as the undo left it.
    if (eq == std::string::npos) return;
    std::filesystem::path host;
    std::vector<std::string> lines;
    if (!IniFileLines(file, host, lines)) return;
    const size_t at = win32::ProfileKeyLine(lines, section, key);
    if (at >= lines.size() || lines[at] == foundLine) return;
    const size_t now = lines[at].find('=');
    // Only the values are compared, without the blanks around them. For found line "Path = C:\X"
    // and written line "Path=C:\X" both are "C:\X", so the old spelling returns; if the entry
    // holds another value by now, its line is kept.
    if (TrimmedIniText(lines[at].substr(now + 1)) != TrimmedIniText(foundLine.substr(eq + 1))) return;
    lines[at] = foundLine;
    std::string text;
    // Every line gets CR LF, also in a file that had LF or an open last line; `KeepIniLineEnds`
    // then puts those back.
    for (const std::string& line : lines) text += line + "\r\n";
    win32::ReplaceFileBytes(host, text);
}

namespace {

// The bytes of a regular INI file; false when it is not one or cannot be read.
bool IniFileBytes(const std::string& file, std::filesystem::path& host, std::string& bytes) {
    const machine::HostPath h = machine::ResolveAnsi(file);
    std::error_code ec;
    if (!h || !std::filesystem::is_regular_file(h.host, ec)) return false;
    host = h.host;
    std::ifstream in(host, std::ios::binary);
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    return !in.bad();
}

}  // namespace

std::string IniLineEnds(const std::string& file) {
    std::filesystem::path host;
    std::string bytes;
    if (!IniFileBytes(file, host, bytes)) return {};
    bool crlf = false, lf = false;
    for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
        (at > 0 && bytes[at - 1] == '\r' ? crlf : lf) = true;
    if (crlf && lf) return {};
    const bool ended = bytes.empty() || bytes.back() == '\n';
    // "a\nb" gives "LF0" and "a\r\nb\r\n" gives "CRLF". A text without any line feed counts as CR
    // LF, so "a" gives "CRLF0" and an empty file "CRLF".
    return std::string(lf ? "LF" : "CRLF") + (ended ? "" : "0");
}

void KeepIniLineEnds(const std::string& file, const std::string& ends) {
    // "CRLF" is how the writer leaves the file anyway, and an empty text means the old form is
    // unknown or mixed, so there is nothing to bring back.
    if (ends.empty() || ends == "CRLF") return;
    const bool lf = ends.starts_with("LF"), unended = ends.back() == '0';
    std::filesystem::path host;
    std::string bytes;
    if (!IniFileBytes(file, host, bytes) || bytes.empty()) return;
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Drops a carriage return only where a line feed follows; a lone one inside a line is part
        // of the text.
        if (lf && bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    // Takes off a single line end, so blank lines before it survive: "a=1\r\nb=2\r\n" becomes
    // "a=1\nb=2" for "LF0" and "a=1\r\nb=2" for "CRLF0".
    if (unended && !text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!lf && !text.empty() && text.back() == '\r') text.pop_back();
    }
    // A file that already has the wanted form is not written again.
    if (text != bytes) win32::ReplaceFileBytes(host, text);
}

}  // namespace tarvex
