// The folder and file views of a form: TDirectoryListBox, TFileListBox, TPTShellTree and
// TPTShellList. They list the machine's folders and files through the Win32 layer, so
// drive letters, the drive map and names without regard to case hold as on the platform,
// and a name shows as it is stored on disk.
//
// Their items, in display order:
//   TDirectoryListBox  the drive root and each folder down to Directory, then Directory's
//                      subfolders;
//   TPTShellTree       the same for Path, with the machine's other drive roots around it;
//   TFileListBox       the files of Directory that match Mask ("*.*"; several masks are
//                      separated by ';');
//   TPTShellList       the subfolders of Path, then its files.
// Setting Directory or Path (or a file list's Mask) fills the items again; a folder that does
// not exist shows no contents. A folder list and a shell tree keep each item's level (a drive
// root 0, each folder one deeper than its parent) as a tree view keeps its nodes' levels
// (vcl/TreeNodes.h), and show their items indented by it.
//
// A user's click on an item (a mouse click on Qt, "select CONTROL ITEM" in the input script)
// chooses it: a folder list or shell tree moves to that folder and fires OnChange; a file
// list sets FileName and fires OnChange; a shell list selects the item and fires OnChange,
// and an item that is a folder is then opened: Path moves there and OnFolderChanged fires.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vcl/Components.h"

namespace vcl {

// Whether the class is one of the four views.
bool IsFolderViewClass(std::string_view className);
// A control of one of the four classes; nullptr for another class.
std::unique_ptr<TControl> CreateFolderView(const std::string& className, TComponent* owner);

// The Windows path that item `index` of a view stands for; empty for another control or
// an index outside the items.
std::string FolderViewItemPath(TControl& view, int32_t index);
// The path of the view's selected item (ItemIndex); empty when none is selected.
std::string FolderViewSelectedPath(TControl& view);
// A user's choice of item `index` (see above). False when the control is no view.
bool ChooseFolderViewItem(TControl& view, int32_t index);

}  // namespace vcl
