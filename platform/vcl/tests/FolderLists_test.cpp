// The folder and file views list the machine's folders and files, and a user's click on an
// item (the input script's select verb) moves them and fires their events.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "machine/testing.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"
#include "vcl/FolderLists.h"

namespace {

namespace fs = std::filesystem;

class FolderLists : public machine::test::MachineTest {
protected:
    void SetUp() override {
        for (const char* folder : {"C:\\Program Files\\Maker\\Tool", "C:\\Program Files\\Maker\\alpha",
                                   "C:\\Program Files\\Maker\\Beta", "C:\\Windows"})
            fs::create_directories(machine_.Host(folder));
        for (const char* file : {"C:\\Program Files\\Maker\\readme.TXT", "C:\\Program Files\\Maker\\app.exe",
                                 "C:\\Program Files\\Maker\\notes.txt"})
            std::ofstream(machine_.Host(file)) << "x";
        vcl::SetUi(nullptr);
    }
    void TearDown() override { vcl::SetUi(nullptr); }
    // One view of each class.
    struct Views {
        vcl::TControl& dirs;
        vcl::TControl& files;
        vcl::TControl& tree;
        vcl::TControl& list;
    };
    Views AddViews() {
        return {Add("TDirectoryListBox", "Dirs"), Add("TFileListBox", "Files"), Add("TPTShellTree", "Tree"),
                Add("TPTShellList", "List")};
    }

    vcl::TControl& Add(const std::string& cls, const std::string& name) {
        vcl::TControl& c = *form_.CreateComponent(cls, nullptr)->AsControl();
        c.SetPropText("Name", name);
        for (const char* event : {"OnChange", "OnFolderChanged"})
            if (c.FindProperty(event))
                c.BindEvent(event, name + event, [this, event](vcl::TComponent& s) {
                    fired_.push_back(s.Name() + " " + event + " " + vcl::FolderViewSelectedPath(*s.AsControl()));
                });
        return c;
    }
    // Runs an input script on the form, as the waiting dialog would.
    void Perform(const std::string& script) {
        vcl::Ui().SetActions(vcl::ParseInputScript(script));
        while (vcl::Ui().PerformNextAction(form_)) {
        }
    }

    vcl::TForm form_;
    std::vector<std::string> fired_;
};

using Items = std::vector<std::string>;

TEST_F(FolderLists, ListTheMachinesFoldersAndFilesWithTheirStoredNames) {
    auto [dirs, files, tree, list] = AddViews();
    // Names are matched without case, and shown as stored.
    dirs.SetPropText("Directory", "c:\\PROGRAM FILES\\maker\\");
    EXPECT_EQ(dirs.Get("Directory"), "C:\\Program Files\\Maker");
    EXPECT_EQ(dirs.Items, (Items{"C:\\", "Program Files", "Maker", "alpha", "Beta", "Tool"}));
    EXPECT_EQ(dirs.GetInt("ItemIndex"), 2);
    EXPECT_EQ(vcl::FolderViewItemPath(dirs, 3), "C:\\Program Files\\Maker\\alpha");

    files.SetPropText("Directory", "C:\\program files\\Maker");
    EXPECT_EQ(files.Items, (Items{"app.exe", "notes.txt", "readme.TXT"}));
    files.SetPropText("Mask", "*.txt;*.EXE");
    EXPECT_EQ(files.Items, (Items{"notes.txt", "readme.TXT", "app.exe"}));

    tree.SetPropText("Path", "C:\\Program Files");
    EXPECT_EQ(tree.Items, (Items{"C:\\", "Program Files", "Common Files", "Maker"}));

    list.SetPropText("Path", "C:\\Program Files\\Maker");
    EXPECT_EQ(list.Items, (Items{"alpha", "Beta", "Tool", "app.exe", "notes.txt", "readme.TXT"}));
    EXPECT_EQ(vcl::FolderViewSelectedPath(list), "");

    // A folder that does not exist shows no contents.
    dirs.SetPropText("Directory", "Q:\\Apps\\Tool");
    EXPECT_EQ(dirs.Items, (Items{"Q:\\", "Apps", "Tool"}));
    list.SetPropText("Path", "C:\\Missing");
    EXPECT_TRUE(list.Items.empty());
    EXPECT_TRUE(fired_.empty()) << "setting a folder fires no user event";
}

TEST_F(FolderLists, AClickOnAnItemMovesTheViewAndFiresItsEvents) {
    auto [dirs, files, tree, list] = AddViews();
    dirs.SetPropText("Directory", "C:\\Program Files\\Maker");
    files.SetPropText("Directory", "C:\\Program Files\\Maker");
    tree.SetPropText("Path", "C:\\Program Files");
    list.SetPropText("Path", "C:\\Program Files");
    Perform("select Dirs Program Files\nselect Dirs Maker\nselect Dirs Beta\n"
            "select Files notes.txt\n"
            "select Tree Maker\n"
            "select List Maker\nselect List app.exe\n"
            "select Dirs Nowhere\n");
    EXPECT_EQ(dirs.Get("Directory"), "C:\\Program Files\\Maker\\Beta");
    EXPECT_EQ(files.Get("FileName"), "notes.txt");
    EXPECT_EQ(tree.Get("Path"), "C:\\Program Files\\Maker");
    EXPECT_EQ(list.Get("Path"), "C:\\Program Files\\Maker");
    const Items expected = {
        "Dirs OnChange C:\\Program Files",
        "Dirs OnChange C:\\Program Files\\Maker",
        "Dirs OnChange C:\\Program Files\\Maker\\Beta",
        "Files OnChange C:\\Program Files\\Maker\\notes.txt",
        "Tree OnChange C:\\Program Files\\Maker",
        // A folder of a shell list is selected, then opened.
        "List OnChange C:\\Program Files\\Maker",
        "List OnFolderChanged ",
        "List OnChange C:\\Program Files\\Maker\\app.exe",
    };
    EXPECT_EQ(fired_, expected);
    // The arrow keys move a folder list's selection the same way.
    fired_.clear();
    Perform("key Dirs {Up}\n");
    EXPECT_EQ(dirs.Get("Directory"), "C:\\Program Files\\Maker");
    EXPECT_EQ(fired_, (Items{"Dirs OnChange C:\\Program Files\\Maker"}));
}

}  // namespace

namespace {

TEST_F(FolderLists, FolderListsKeepEachItemsLevel) {
    auto [dirs, files, tree, list] = AddViews();
    struct Case {
        vcl::TControl* view;
        const char* property;
        const char* folder;
        const char* levels;  // one per item, as a tree view keeps its nodes' levels
    } cases[] = {
        // C:\, Program Files, Maker, then Maker's subfolders one level deeper.
        {&dirs, "Directory", "C:\\Program Files\\Maker", "0,1,2,3,3,3"},
        {&dirs, "Directory", "Q:\\Apps\\Tool", "0,1,2"},  // a folder that does not exist: its chain
        {&tree, "Path", "C:\\Program Files", "0,1,2,2"},
    };
    for (const auto& c : cases) {
        c.view->SetPropText(c.property, c.folder);
        EXPECT_EQ(c.view->Unmodelled["$NodeLevels"], c.levels) << c.view->Name() << " " << c.folder;
    }
    // File lists and shell lists are flat.
    files.SetPropText("Directory", "C:\\Program Files\\Maker");
    list.SetPropText("Path", "C:\\Program Files\\Maker");
    EXPECT_EQ(files.Unmodelled.count("$NodeLevels"), 0u);
    EXPECT_EQ(list.Unmodelled.count("$NodeLevels"), 0u);
}

}  // namespace
