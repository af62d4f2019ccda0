// Small helpers the dialog units share.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "script/RuntimeMessages.h"
#include "vcl/Components.h"

namespace tarvex::dialogs {

// Whether an object of class `actual` receives the rows of class `row` in the class tables of
// preparation and progress: a TBitBtn and a TAeroButton are also TButtons, a TAeroBackButton
// is also a TAeroPngButton.
inline bool IsA(const std::string& actual, std::string_view row) {
    if (actual == row) return true;
    if (row == "TButton") return actual == "TBitBtn" || actual == "TAeroButton";
    if (row == "TAeroPngButton") return actual == "TAeroBackButton";
    return false;
}

// The component's event calls the form's published handler of that name.
inline void Bind(vcl::TForm& form, vcl::TComponent& c, const std::string& event, const std::string& handler) {
    if (const vcl::THandler* h = form.FindHandler(handler)) c.BindEvent(event, handler, *h);
}

inline std::string WithSlash(std::string s) {
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

// The length of the root a path starts with: "X:" (and its "\\"), or "\\server\share"
// (and its "\\"); 0 for a path without one.
inline size_t RootLength(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && path[2] == '\\' ? 3 : 2;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
        const size_t server = path.find('\\', 2);
        if (server == std::string::npos) return path.size();
        const size_t share = path.find('\\', server + 1);
        return share == std::string::npos ? path.size() : share + 1;
    }
    return 0;
}

// The parent of a folder: trailing "\" removed, folder part taken, trailing "\" added. A
// drive or share root is its own parent, so a walk up through parents ends there.
inline std::string ParentFolder(const std::string& folder) {
    std::string s = folder;
    if (!s.empty() && s.back() == '\\') s.pop_back();
    if (const size_t root = RootLength(s); root > 0 && s.size() <= root) return WithSlash(s);
    const size_t slash = s.find_last_of('\\');
    return WithSlash(slash == std::string::npos ? std::string() : s.substr(0, slash + 1));
}

// The nearest existing folder of a path, walking up through its parents until the parent
// stays the same.
inline std::string NearestExistingFolder(std::string path) {
    while (!AnsiDirectoryExists(path)) {
        const std::string parent = ParentFolder(path);
        if (parent == path) break;
        path = parent;
    }
    return path;
}

}  // namespace tarvex::dialogs
