// The one place where a target file is matched by the file it names, not by its path text: the
// key of a file (every existing level by the name the machine gives it, short names read as
// their long names), and the shared counts (SharedDlls), which are kept by that key.
#pragma once
#include <cstdint>
#include <string>

#include "win32/error.h"

namespace tarvex {

// The key of a target file: the path read as the machine reads it ("/" as "\", "." and ".."
// levels taken), every level that exists spelled as the machine names it (a short name as its
// long name, the case as on disk), the levels below the first missing one as given. A path
// without a drive comes back as given.
std::string TargetFileKey(const std::string& file);

// Whether two paths name one file: their keys are equal under the case rule of the machine's
// file system. Paths recorded by earlier runs (undo logs, kept copies' entries) are compared
// through here, whatever spelling they were written with.
bool SameTargetFile(const std::string& a, const std::string& b);

// The shared count of a file, under the machine-wide list of shared files (SharedDlls). A
// file's count is stored under its key; a count an earlier run stored under another spelling of
// the same file (a short form, another case) is found, and kept under that name. Made only by
// SharedCountOf, so that no count is named by a path's text. The caller sets the registry view.
class TSharedCount {
public:
    bool Exists() const;
    bool Read(uint32_t& count) const;
    bool Write(DWORD& code, uint32_t count) const;
    // Removed, or not there.
    bool Remove(DWORD& code) const;
    // The registry path of the value, as errors and progress show it.
    const std::string& Path() const { return path_; }

private:
    friend TSharedCount SharedCountOf(const std::string& file);
    explicit TSharedCount(std::string name);
    std::string name_, path_;
};
TSharedCount SharedCountOf(const std::string& file);

// Whether the list of shared files exists, and removes it once it holds no count.
bool SharedCountListExists();
void RemoveEmptySharedCountList();

}  // namespace tarvex
