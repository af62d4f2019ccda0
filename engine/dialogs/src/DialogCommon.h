// Small helpers the dialog units share.
#pragma once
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

// The parent of a folder: trailing "\" removed, folder part taken, trailing "\" added.
inline std::string ParentFolder(const std::string& folder) {
    std::string s = folder;
    if (!s.empty() && s.back() == '\\') s.pop_back();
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
