/*
 * Fills four kinds of list control from the file system: a directory list, a file list, a shell
 * tree and a shell list, all served by one control class that branches on its class name. Fill
 * does the work: it reads the folder property, resolves the path to its stored spelling, rebuilds
 * Items with a path and a folder flag for each, then sets the selected index. It runs once after
 * loading and again when the folder or mask property changes. Free functions look up paths and act
 * on a choice by writing properties and raising events.
 */
#include "vcl/FolderLists.h"

#include <cctype>
#include <vector>

#include "vcl/TreeNodes.h"
#include "win32/files.h"

namespace vcl {

namespace {

// An empty string stays empty, so no folder at all does not turn into "\", the root of the current
// drive.
std::string WithSlash(const std::string& s) { return s.empty() || s.back() == '\\' ? s : s + '\\'; }

// The root of a Windows path ("C:\" or "\\server\share\") and its folder names below it.
void SplitPath(const std::string& path, std::string& root, std::vector<std::string>& names) {
    // "c:\Work\Docs" gives the root "C:\" and the names Work and Docs. A path with neither a drive
    // nor a server leaves root as the caller passed it and still fills names.
    size_t at = 0;
    if (path.rfind("\\\\", 0) == 0) {
        // Server and share make the root.
        size_t slashes = 0;
        // Scanning starts after the two leading backslashes and stops behind the second one that
        // follows: "\\srv\pub\a" gives the root "\\srv\pub\". If the path ends at the share,
        // WithSlash supplies the closing backslash.
        at = 2;
        while (at < path.size() && slashes < 2)
            if (path[at++] == '\\') ++slashes;
        root = WithSlash(path.substr(0, at));
    } else if (path.size() >= 2 && path[1] == ':') {
        root = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) + ":\\";
        at = 2;
    }
    names.clear();
    while (at < path.size()) {
        const size_t slash = path.find('\\', at);
        const std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // The backslash right after "C:" and doubled backslashes yield empty names, which are
        // dropped here.
        if (!name.empty()) names.push_back(name);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
}

struct TEntry {
    std::string name;
    bool folder = false;
};

// The entries of a folder that match the mask, in the layer's order (case-insensitive),
// without "." and ".." and without hidden entries.
std::vector<TEntry> ListFolder(const std::string& folder, const std::string& mask) {
    std::vector<TEntry> out;
    WIN32_FIND_DATAA d{};
    const HANDLE h = FindFirstFileA((WithSlash(folder) + mask).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        const std::string name = d.cFileName;
        // In a do-while loop, continue jumps to the condition, so FindNextFileA still moves on to
        // the next entry.
        if (name == "." || name == ".." || (d.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
        out.push_back({name, (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileA(h, &d));
    FindClose(h);
    return out;
}

bool IsFolder(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so a missing path would
    // pass as a folder without the first test.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The name of `name` in `parent` as it is stored (the layer matches without case); the
// name itself when there is no such entry.
std::string StoredName(const std::string& parent, const std::string& name) {
    WIN32_FIND_DATAA d{};
    // The two parts are joined as they are, so parent must already end in a backslash.
    const HANDLE h = FindFirstFileA((parent + name).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return name;
    FindClose(h);
    return d.cFileName;
}

class TFolderView final : public TControl {
public:
    using TControl::TControl;

    void Loaded() override { Fill(); }

    // The items again from the folder; the folder property takes the names as stored.
    void Fill() {
        const std::string& cls = ClassName();
        const bool pathClass = cls == "TPTShellTree" || cls == "TPTShellList";
        const char* property = pathClass ? "Path" : "Directory";
        std::string folder = Get(property);
        // An empty property means the process's current directory, except for a shell list, which
        // then stays empty.
        if (folder.empty() && cls != "TPTShellList") {
            char current[MAX_PATH] = {};
            if (GetCurrentDirectoryA(MAX_PATH, current)) folder = current;
        }
        std::string root;
        std::vector<std::string> names;
        SplitPath(folder, root, names);
        // The chain from the root down, each name as stored.
        std::vector<std::pair<std::string, std::string>> chain;  // (item, path)
        // Without a root the chain stays empty and the folder keeps the text it has; nothing is
        // written back to the property.
        if (!root.empty()) {
            std::string at = root;
            chain.emplace_back(root, root);
            for (const std::string& n : names) {
                const std::string stored = StoredName(at, n);
                at += stored;
                // The path is recorded before the next backslash goes on, so only the root's path
                // ends in one. For "c:\work\docs", stored as Work and Docs, the chain holds "C:\",
                // "C:\Work" and "C:\Work\Docs".
                chain.emplace_back(stored, at);
                at += '\\';
            }
            folder = chain.back().second;
            if (folder != Get(property)) StoreText(property, folder);
        }
        Items.clear();
        paths_.clear();
        folders_.clear();
        std::vector<size_t> levels;  // each item's depth below its drive root
        // Items, paths_, folders_ and levels must stay the same length, because an item's index is
        // used for each of them; this is the one place that appends to them.
        const auto add = [this, &levels](const std::string& item, const std::string& path, bool isFolder, size_t level = 0) {
            Items.push_back(item);
            paths_.push_back(path);
            folders_.push_back(isFolder);
            levels.push_back(level);
        };
        const bool exists = !folder.empty() && IsFolder(folder);
        if (cls == "TDirectoryListBox" || cls == "TPTShellTree") {
            // A shell tree shows the other drive roots before and after its own.
            std::vector<std::string> drives;
            if (cls == "TPTShellTree")
                for (char letter = 'A'; letter <= 'Z'; ++letter) {
                    const std::string drive = std::string(1, letter) + ":\\";
                    // Return values above DRIVE_NO_ROOT_DIR stand for a drive that has a root; the
                    // unknown type and a missing root are left out.
                    if (GetDriveTypeA(drive.c_str()) > DRIVE_NO_ROOT_DIR) drives.push_back(drive);
                }
            // The view's own drive is neither less nor greater than root, so both loops skip it
            // and the chain supplies it once. With an empty chain every drive is added here and
            // the later loop does not run. A server root sorts behind the drive letters, so all
            // drives then come first.
            for (const std::string& d : drives)
                if (d < root || chain.empty()) add(d, d, true);
            for (size_t i = 0; i < chain.size(); ++i) add(chain[i].first, chain[i].second, true, i);
            // Subfolders follow straight after the folder that holds them, one level deeper: under
            // "C:\Work\Docs", at level 2, they get level 3.
            if (exists)
                for (const TEntry& e : ListFolder(folder, "*"))
                    if (e.folder) add(e.name, WithSlash(folder) + e.name, true, chain.size());
            if (!chain.empty())
                for (const std::string& d : drives)
                    if (d > root) add(d, d, true);
        } else if (exists && cls == "TFileListBox") {
            std::string masks = Get("Mask").empty() ? std::string("*.*") : Get("Mask");
            std::vector<TEntry> files;
            // "*.cpp;*.h" is cut into two masks, and an empty part between or after semicolons
            // counts as "*.*".
            for (size_t at = 0; at <= masks.size();) {
                const size_t semi = masks.find(';', at);
                const std::string mask = masks.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
                for (const TEntry& e : ListFolder(folder, mask.empty() ? "*.*" : mask))
                    if (!e.folder) files.push_back(e);
                if (semi == std::string::npos) break;
                at = semi + 1;
            }
            for (const TEntry& e : files) {
                bool seen = false;
                // A file that matches several masks is listed once, at the place of its first
                // match.
                for (const std::string& item : Items) seen = seen || SameText(item, e.name);
                if (!seen) add(e.name, WithSlash(folder) + e.name, false);
            }
        } else if (exists && cls == "TPTShellList") {
            const std::vector<TEntry> entries = ListFolder(folder, "*");
            // Two passes over one listing put the folders before the files and keep the listing's
            // order within each group.
            for (bool wantFolders : {true, false})
                for (const TEntry& e : entries)
                    if (e.folder == wantFolders) add(e.name, WithSlash(folder) + e.name, e.folder);
        }
        Selected.assign(Items.size(), false);
        Checked.assign(Items.size(), false);
        // The folder lists and the tree show the hierarchy: each item's level, as a tree
        // view keeps its nodes' levels.
        if (cls == "TDirectoryListBox" || cls == "TPTShellTree") {
            std::string text;
            // The levels become one comma-separated text, such as "0,1,2,3,3" for a directory list
            // that shows two subfolders of "C:\Work\Docs".
            for (size_t i = 0; i < levels.size(); ++i) text += (i ? "," : "") + std::to_string(levels[i]);
            Unmodelled[kTreeNodeLevels] = text;
        }
        // The folder lists and the tree select the folder they show; the file lists start
        // with the stored file name selected, if it is listed.
        int32_t index = -1;
        for (size_t i = 0; i < Items.size(); ++i) {
            const bool current = cls == "TFileListBox" || cls == "TPTShellList"
                                     ? SameText(Items[i], Get("FileName")) && !Get("FileName").empty()
                                     : !chain.empty() && paths_[i] == folder;
            // The first match wins, and index stays -1 when nothing matches. Comparing paths
            // exactly is enough for the folder views, since folder was taken from the chain
            // itself.
            if (current && index < 0) index = static_cast<int32_t>(i);
        }
        StoreText("ItemIndex", std::to_string(index));
    }

    // An index out of range, such as -1 for no selection, gives an empty path, which the functions
    // below take as "no such item".
    std::string PathOf(int32_t index) const {
        return index >= 0 && static_cast<size_t>(index) < paths_.size() ? paths_[static_cast<size_t>(index)] : std::string();
    }
    bool FolderAt(int32_t index) const {
        return index >= 0 && static_cast<size_t>(index) < folders_.size() && folders_[static_cast<size_t>(index)];
    }

protected:
    void Changed(const TPropDef& def, const std::string& old) override {
        const std::string_view name = def.name;
        // A new folder or mask rebuilds the items before the base class handles the change.
        if (name == "Directory" || name == "Path" || name == "Mask") Fill();
        TControl::Changed(def, old);
    }

private:
    void StoreText(const char* name, const std::string& text) {
        if (const TPropDef* d = FindProperty(name)) Store(*d, text);
    }
    std::vector<std::string> paths_;  // parallel to Items
    std::vector<bool> folders_;
};

TFolderView* AsView(TControl& control) { return dynamic_cast<TFolderView*>(&control); }

}  // namespace

bool IsFolderViewClass(std::string_view className) {
    return className == "TDirectoryListBox" || className == "TFileListBox" || className == "TPTShellTree" ||
           className == "TPTShellList";
}

std::unique_ptr<TControl> CreateFolderView(const std::string& className, TComponent* owner) {
    if (!IsFolderViewClass(className)) return nullptr;
    return std::make_unique<TFolderView>(className, owner);
}

// A control that is not a folder view gives an empty path, just as an index out of range does.
std::string FolderViewItemPath(TControl& view, int32_t index) {
    const TFolderView* v = AsView(view);
    return v ? v->PathOf(index) : std::string();
}

std::string FolderViewSelectedPath(TControl& view) { return FolderViewItemPath(view, view.GetInt("ItemIndex")); }

// The result tells whether the control is a folder view at all. An index without an item still
// returns true, but changes nothing and raises no event.
bool ChooseFolderViewItem(TControl& view, int32_t index) {
    TFolderView* v = AsView(view);
    if (!v) return false;
    // PathOf returns its own string, so path stays valid when a new folder makes Fill rebuild
    // paths_.
    const std::string path = v->PathOf(index);
    if (path.empty()) return true;
    const std::string& cls = view.ClassName();
    if (cls == "TDirectoryListBox") {
        view.SetPropText("Directory", path);
        view.Fire("OnChange");
    } else if (cls == "TPTShellTree") {
        view.SetPropText("Path", path);
        view.Fire("OnChange");
    } else if (cls == "TFileListBox") {
        view.SetPropText("ItemIndex", std::to_string(index));
        // FileName is also what Fill looks for, so the same file is selected again after a refill
        // if it is still listed.
        view.SetPropText("FileName", view.Items[static_cast<size_t>(index)]);
        view.Selected.assign(view.Items.size(), false);
        view.Selected[static_cast<size_t>(index)] = true;
        view.Fire("OnChange");
    } else {
        // A shell list: the selection changes, and a folder opens.
        const bool folder = v->FolderAt(index);
        view.SetPropText("ItemIndex", std::to_string(index));
        view.Selected.assign(view.Items.size(), false);
        view.Selected[static_cast<size_t>(index)] = true;
        view.Fire("OnChange");
        if (folder) {
            view.SetPropText("Path", path);
            view.Fire("OnFolderChanged");
        }
    }
    return true;
}

}  // namespace vcl
