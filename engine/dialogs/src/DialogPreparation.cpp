/*
 * Fills a pool dialog's controls with texts, variable values and files before it is shown, and
 * takes their event bindings off again afterwards. PrepareDialogForm finds the nearest existing
 * target folder, walks the components through PrepareItem with the events muted, applies tag texts
 * and rules, and then lets trees and check lists write their variables. The texts pass through one
 * process-wide table that keeps the first text seen for each dialog and component, so a repeated
 * preparation starts from the design and not from text already expanded. That table may be cleared
 * once the forms are gone, because a living form would hand in its expanded texts as design.
 * UnprepareDialogForm is the counterpart and has to follow the bindings that PrepareItem makes.
 */
#include "dialogs/DialogPreparation.h"

#include "dialogs/FlashFrame.h"

#include <cfenv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include "DialogCommon.h"
#include "dialogs/DialogRules.h"
#include "dialogs/ImageListPool.h"
#include "dialogs/PoolTemplate.h"
#include "dialogs/ProgressDialog.h"
#include "install/MsiProperties.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "rtl/strings.h"
#include "script/Collections.h"
#include "script/CompiledScript.h"
#include "script/DialogPool.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptLocalization.h"
#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "vcl/Backend.h"
#include "vcl/RichText.h"
#include "vcl/HtmlPage.h"
#include "vcl/MessageLoop.h"

namespace tarvex {

namespace {

// Main thread only.
std::unique_ptr<TStringHashTable>& TextTable() {
    // The outer pointer is allocated once and not deleted, so the table stays usable while other
    // statics are destroyed at exit. The inner pointer lets ClearDialogTexts put a fresh table in
    // its place.
    static auto& table = *new std::unique_ptr<TStringHashTable>(std::make_unique<TStringHashTable>(false, 2.0, 64));
    return table;
}

// The form's own caption is filed with the dialog name in both places, because PrepareFormCaption
// passes it as the component too.
std::string TextKey(const std::string& dialog, const std::string& component) { return dialog + "." + component; }

// std::ifstream opens files of the host system, so a Windows path has to go through the machine's
// resolver first.
std::string HostPath(const std::string& windowsPath) { return machine::ResolveAnsi(windowsPath).host.string(); }

// A file's bytes as text, whatever they are; nullopt when it cannot be read.
std::optional<std::string> ReadText(const std::string& windowsPath) {
    // Binary mode keeps the line ends as they are in the file. LoadContent evens them out for
    // memos, while an HTML page gets its bytes unchanged.
    std::ifstream in(HostPath(windowsPath), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// CR, LF and CR LF each end one line. Empty lines in the middle are kept, but a break at the very
// end adds none: "a", CR LF, CR LF, "b", LF gives "a", "" and "b".
std::vector<std::string> SplitContentLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is gathered in it.
            line.clear();
            any = false;
            // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty
            // line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
            any = true;
        }
    }
    if (any) lines.push_back(std::move(line));
    return lines;
}

namespace {

std::vector<std::string> SplitLines(const std::string& text) { return SplitContentLines(text); }

// Puts CR LF between the lines and none after the last. An empty last line is therefore lost when
// the text is split again: "a" and "" come back as "a" alone.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        out += lines[i];
    }
    return out;
}

using dialogs::Bind;
using dialogs::IsA;

// A property the class may lack (DoubleBuffered, HideSelection, WordWrap): kept as text
// when it is not modelled.
void SetLoose(vcl::TComponent& c, const std::string& name, const std::string& value) {
    if (!c.SetPropText(name, value)) c.Unmodelled[name] = value;
}

// A control's Hint names its variable. Callers test this first, so that a control whose variable
// is undefined keeps its designed or stored value.
bool Defined(const vcl::TComponent& c) { return ResolveVarRefMarked(c.Hint()) != kUndefinedMarker; }
std::string Value(const vcl::TComponent& c) { return ResolveVarRef(c.Hint()); }

// Keeps the closing backslash: "C:\Docs\a.txt" gives "C:\Docs\". A path without a backslash gives
// an empty string, which SetIfExists ignores.
std::string FolderPart(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The number a progress control shows for PROGRESS: 0..100, 100 for a text that is none.
int32_t ClampedProgress(const std::string& text) {
    // Read as 64 bits so that large numbers still clamp by their sign: -5000000000 gives 0, where
    // a failed 32-bit parse would have given 100.
    int64_t v = 0;
    if (!TryStrToInt64(text, v)) return 100;
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 100));
}

// The standard text treatment of a text property: the stored design text, translated when a
// translation is in force, with today's variables.
std::string StandardText(const std::string& dialog, const std::string& name, const std::string& current) {
    // Adding does nothing once an entry exists. On a second preparation the current text is
    // already expanded, and reading the entry back is what brings the variables up to date.
    AddDialogText(dialog, name, current);
    const std::string stored = GetDialogText(dialog, name);
    if (LanguageInForce()) return ExpandVars(TranslateDialogText(dialog, name));
    return ExpandVars(stored);
}

void StandardCaption(const std::string& dialog, vcl::TComponent& c) {
    // Without a Caption property the component is left alone, so nothing is filed in the table for
    // it.
    if (auto caption = c.GetPropText("Caption")) c.SetPropText("Caption", StandardText(dialog, c.Name(), *caption));
}

// A picture file the form can show: PNG, JPEG, BMP or GIF by its first bytes.
bool DecodablePicture(const std::string& path) {
    std::ifstream in(HostPath(path), std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof head);
    // The string holds just the bytes read. A short file is compared by what it has, and one that
    // cannot be opened gives an empty string that matches no signature.
    const std::string h(head, static_cast<size_t>(in.gcount()));
    return h.rfind("\x89PNG", 0) == 0 || h.rfind("\xFF\xD8", 0) == 0 || h.rfind("BM", 0) == 0 ||
           h.rfind("GIF8", 0) == 0;
}

// Shows the first candidate file that exists and can be read; one that exists but fails to read
// gives way to the next. Without a readable file the control shows a message naming the files it
// looks for.
void LoadContent(TPoolTemplate& form, vcl::TControl& c) {
    const std::string& cls = c.ClassName();
    const int32_t tag = c.Tag();
    const std::string language = CurrentLanguage();
    const std::vector<std::string> candidates = ContentCandidates(cls, tag, language);
    // Classes and tags without content files end here, which is why PrepareMemo can call this for
    // a memo with any tag.
    if (candidates.empty()) return;
    std::string found;
    std::string text;
    for (const std::string& name : candidates) {
        const std::string path = DialogSupportFolder + name;
        if (!AnsiFileExists(path)) continue;
        if (auto bytes = ReadText(path)) {
            found = path;
            text = std::move(*bytes);
            break;
        }
    }
    const std::string message = MissingContentMessage(cls, tag, language);
    if (cls == "TMemo" || cls == "TRichEdit") {
        // An RTF document shows its text with its paragraphs; the file it came from is kept.
        if (vcl::IsRtf(text)) text = vcl::RtfToText(text);
        // Splitting and joining turns single CR or LF line ends into CR LF.
        c.SetLinesText(found.empty() ? message : JoinLines(SplitLines(text)));
        // Stays empty when the missing-file message is shown, which tells that case from real
        // content.
        c.Unmodelled["$ContentFile"] = found;
        vcl::UpdateScrollInfo(c);
    } else if (cls == "THTMLViewer") {
        if (found.empty())
            vcl::ShowHtmlPage(c, "", "<html><body>" + message + "</body></html>");
        else
            vcl::ShowHtmlPage(c, found, text);
    } else if (cls == "TFlashFrame") {
        // The class name is just a string, so the cast can still give null; a found movie is then
        // not loaded.
        auto* frame = dynamic_cast<TFlashFrame*>(&c);
        if (found.empty()) {
            c.SetPropText("Caption", message);
        } else if (frame) {
            frame->LoadMovie(found);
            frame->Play();
        }
    }
    (void)form;
}

// The items of a list box, check list box or combo box: the standard treatment of all items
// as lines, empty items dropped (their selection and check marks with them).
void PrepareItems(const std::string& dialog, vcl::TControl& c) {
    // All items travel as one text, so a single table entry and a single translation cover the
    // list. A variable whose value holds a line break yields several items, and one that expands
    // to nothing drops its line.
    const std::vector<std::string> lines = SplitLines(StandardText(dialog, c.Name(), JoinLines(c.Items)));
    c.Items.clear();
    for (const std::string& line : lines)
        if (!line.empty()) c.Items.push_back(line);
    // Both lists run parallel to Items and are indexed by item position without a bounds check, so
    // they need its exact size. Earlier marks are lost here and come back from the variable
    // afterwards.
    c.Selected.assign(c.Items.size(), false);
    c.Checked.assign(c.Items.size(), false);
}

// The comparison is exact, including case. The first of several equal items is taken, and a value
// that matches none leaves the list without a selection.
void SelectEqualItem(vcl::TControl& c, const std::string& value) {
    for (size_t i = 0; i < c.Items.size(); ++i) {
        if (c.Items[i] != value) continue;
        c.Selected[i] = true;
        if (c.FindProperty("ItemIndex")) c.SetInt("ItemIndex", static_cast<int64_t>(i));
        return;
    }
}

// The text is settled in three steps: the stored design text or its translation, then the variable
// when it is defined, then the tag's default if the result is still empty. An edit with tag 2 and
// nothing else to show thus offers the target folder.
void PrepareEdit(const std::string& dialog, vcl::TControl& c, bool collapse) {
    const std::string name = c.Name();
    // A password edit's variable holds a secret: the logs never show its value.
    const std::string passwordChar = c.Get("PasswordChar");
    // "#0" is the null character in a form file and means that the text is shown as typed, so such
    // an edit is no password edit.
    if (!passwordChar.empty() && passwordChar != "#0" && !c.Hint().empty()) MarkSecretVariable(c.Hint());
    AddDialogText(dialog, name, c.Get("Text"));
    std::string text = GetDialogText(dialog, name);
    if (LanguageInForce()) text = TranslateDialogText(dialog, name);
    const auto fix = [collapse](const std::string& s) { return collapse ? CollapseDoubleBackslashes(s) : s; };
    // A defined variable wins even when it is empty, and the tag's default below can then fill the
    // edit.
    if (Defined(c)) text = fix(Value(c));
    if (text.empty()) {
        // The unused first entry lets tags 1 to 4 index the table directly.
        static const char* const kByTag[] = {"", "$STARTMENU$", "$TARGETDIR$", "$USERNAME$", "$USERCOMPANY$"};
        const int32_t tag = c.Tag();
        const std::string reference = tag >= 1 && tag <= 4 ? kByTag[tag] : "";
        text = fix(ExpandVars(reference));
    }
    c.SetPropText("Text", text);
}

// A memo with a Hint is an input field tied to its variable; without one it is a read-only display
// of expanded text. With tag 1 or 2 the content file, or the message for a missing one, replaces
// either text at the end.
void PrepareMemo(TPoolTemplate& form, const std::string& dialog, vcl::TControl& c, bool rich) {
    const std::string hint = c.Hint();
    c.SetBool("ReadOnly", hint.empty());
    if (!hint.empty()) Bind(form, c, "OnChange", rich ? "RichEdit1Change" : "Memo1Change");
    if (rich) c.SetPropText("ScrollBars", "ssBoth");
    AddDialogText(dialog, c.Name(), c.LinesText());
    // Puts the design text back first, since the memo may still hold expanded text or a file's
    // content from an earlier preparation.
    c.SetLinesText(GetDialogText(dialog, c.Name()));
    const int32_t tag = c.Tag();
    // Tags 1 and 2 show whole files, so their limit is raised to 1048576 characters; a larger
    // designed limit stays.
    if ((tag == 1 || tag == 2) && c.GetInt("MaxLength") < 1048576) c.SetInt("MaxLength", 1048576);
    if (!hint.empty()) {
        if (Defined(c)) c.SetLinesText(NewlineTokenToCRLF(CollapseDoubleBackslashes(Value(c))));
    } else {
        c.SetLinesText(NewlineTokenToCRLF(ExpandVars(c.LinesText())));
    }
    vcl::UpdateScrollInfo(c);
    LoadContent(form, c);
    // UnprepareDialogForm takes this hook off again for memos and rich edits.
    form.HookReadGate(c);
    // Has to follow LoadContent, because it measures the lines the memo finally holds. A rich edit
    // was given both bars above.
    if (!rich) AutoMemoScrollBars(c);
}

// The glass frame on Windows that cannot show it.
void GlassFallbacks(TPoolTemplate& form) {
    if (!form.GlassEnabled) return;
    // Draws a line one pixel high along the lower edge of the top glass margin. GlassShape
    // remembers it, so that a later preparation does not add a second one, and a form without a
    // top margin gets none.
    const auto makeShape = [&](int32_t color) {
        if (form.GlassShape || form.GlassMargins[1] == 0) return;
        vcl::TComponent* shape = form.CreateComponent("TShape", &form);
        if (!shape) return;
        shape->SetPropText("Name", "QeltSmartShape");
        shape->SetInt("Left", 0);
        shape->SetInt("Top", form.GlassMargins[1]);
        shape->SetInt("Width", form.GetInt("Width"));
        shape->SetInt("Height", 1);
        shape->Unmodelled["Pen.Color"] = std::to_string(color);
        shape->Unmodelled["Brush.Color"] = std::to_string(color);
        form.GlassShape = shape;
    };
    // With the theme override IsGlassActive reports whether themes are on, so this case is Vista
    // or later with themes but without composition.
    if (!IsPreVista() && IsGlassActive(form, true) && !CompositionOn()) {
        if ((form.Get("BorderStyle") == "bsSingle") && form.GlassMargins[1] > 0) {
            // The handler is off while the code itself changes the size, so it does not run for
            // these steps, and it is bound again below.
            form.UnbindEvent("OnCanResize");
            form.SetPropText("BorderStyle", "bsSizeable");
            // Grows the form once: 400 pixels become 410, and on the next preparation the border
            // is already bsSizeable, so this block is skipped.
            form.SetInt("Width", form.GetInt("Width") + 10);
            form.SetInt("Height", form.GetInt("Height") + 10);
            Bind(form, form, "OnCanResize", "FormCanResize");
        }
        form.ScaleGlassOnce();
        makeShape(0xD6BFA9);
    } else if (IsPreVista() || !VisualThemesOn()) {
        // 16777215 is 0xFFFFFF, the same white written as a number.
        if (form.Get("Color") == "clWhite" || form.Get("Color") == "16777215") form.SetPropText("Color", "clBtnFace");
        makeShape(0xDFDFDF);
    }
}

void PrepareFormCaption(TPoolTemplate& form, const std::string& dialog) {
    std::string caption = StandardText(dialog, dialog, form.Get("Caption"));
    const std::string suffix = GetWizardCaptionSuffix();
    const size_t at = caption.find(suffix);
    // With QELTLOGO set to TRUE the suffix is cut out of the caption. Otherwise it is appended,
    // unless the caption contains it already.
    if (rtl::SameText(GetVar("QELTLOGO"), "TRUE")) {
        if (at != std::string::npos) caption.erase(at, suffix.size());
    } else if (at == std::string::npos) {
        caption += suffix;
    }
    form.SetPropText("Caption", caption);
    GlassFallbacks(form);
}

// An empty or missing folder leaves the property as it was, so the control stays on its previous
// folder.
void SetIfExists(vcl::TControl& c, const char* property, const std::string& folder) {
    if (!folder.empty() && AnsiDirectoryExists(folder)) c.SetPropText(property, folder);
}

// The rows are separate tests and not an else chain, because one class may match several. A
// TBitBtn passes the TButton row and then its own, so the order of the rows decides which handler
// is bound last.
void PrepareItem(TPoolTemplate& form, const std::string& dialog, vcl::TComponent& comp, const std::string& anchor,
                 std::vector<vcl::TControl*>& collected) {
    const std::string cls = comp.ClassName();
    // The form is in the work list as well, but it gets its caption and glass treatment and none
    // of the control rows.
    if (&comp == &form) {
        PrepareFormCaption(form, dialog);
        return;
    }
    vcl::TControl* cp = comp.AsControl();
    if (!cp) return;
    vcl::TControl& c = *cp;
    const bool glass = IsGlassActive(form, false);
    const auto db = [&] { SetLoose(c, "DoubleBuffered", glass ? "True" : "False"); };
    const int32_t tag = c.Tag();
    // The anchor can end at a root that does not exist, so it is tested again before controls with
    // tag 1 are set to it.
    const bool anchorExists = !anchor.empty() && AnsiDirectoryExists(anchor);

    if (cls == "TFileListBox" || cls == "TPTShellList") {
        db();
        const char* property = cls == "TFileListBox" ? "Directory" : "Path";
        if (cls == "TFileListBox") {
            Bind(form, c, "OnChange", "FileListBox1Change");
        } else {
            SetLoose(c, "HideSelection", "False");
            Bind(form, c, "OnChange", "PTShellList1Change");
            Bind(form, c, "OnFolderChanged", "PTShellList1FolderChanged");
        }
        // The variable of a file list holds a file's path, so its folder part is opened.
        if (Defined(c)) SetIfExists(c, property, FolderPart(Value(c)));
        // Comes after the variable, so with tag 1 the target folder wins over it.
        if (tag == 1 && anchorExists) c.SetPropText(property, anchor);
    }
    if (cls == "TDirectoryListBox" || cls == "TPTShellTree") {
        db();
        const char* property = cls == "TDirectoryListBox" ? "Directory" : "Path";
        if (cls == "TPTShellTree") SetLoose(c, "HideSelection", "False");
        Bind(form, c, "OnChange", cls == "TDirectoryListBox" ? "DirectoryListBox1Change" : "PTShellTree1Change");
        // Here the variable names the folder itself and is used whole.
        if (Defined(c)) SetIfExists(c, property, Value(c));
        if (tag == 1) {
            if (anchorExists)
                c.SetPropText(property, anchor);
            else
                SetIfExists(c, property, FolderPart(anchor));
        }
    }
    if (cls == "TDriveComboBox") {
        db();
        Bind(form, c, "OnChange", "DriveComboBox1Change");
        if (Defined(c)) {
            const std::string v = Value(c);
            // Just the drive letter counts: "D:\Data" selects D if "D:\" exists, whether or not
            // the folder does.
            if (!v.empty() && AnsiDirectoryExists(v.substr(0, 1) + ":\\")) c.SetPropText("Drive", v.substr(0, 1));
        }
        if (tag == 1 && anchorExists) c.SetPropText("Drive", anchor.substr(0, 1));
    }
    if (cls == "TPTShellCombo") {
        db();
        Bind(form, c, "OnChange", "PTShellCombo1Change");
        if (Defined(c)) SetIfExists(c, "Path", Value(c));
        if (tag == 1 && anchorExists) c.SetPropText("Path", anchor.substr(0, 1));
    }
    if (cls == "TLabel") {
        Bind(form, c, "OnClick", "Label1Click");
        StandardCaption(dialog, c);
    }
    if (cls == "TGlowLabel") {
        StandardCaption(dialog, c);
        // Tag 1 marks the label for the running progress text, which replaces the caption just
        // written.
        if (tag == 1) c.SetPropText("Caption", ResolveVarRef("$PROGRESSTEXT$"));
        // Bold type stands in for the glow where themes are off or Windows is older than Vista.
        if ((!VisualThemesOn() || IsPreVista()) && c.GetBool("Glow")) c.Unmodelled["Font.Style"] = "[fsBold]";
    }
    if (cls == "TPanel" || cls == "TGroupBox") {
        db();
        StandardCaption(dialog, c);
    }
    if (cls == "TStaticText") {
        db();
        StandardCaption(dialog, c);
        if (tag == 1) c.SetPropText("Caption", ResolveVarRef("$PROGRESSTEXT$"));
    }
    if (cls == "TProgressBar" && tag == 1) {
        const std::string progress = ResolveVarRef("$PROGRESS$");
        // An empty value leaves the designed position. A value of 250 shows as 100, and so does a
        // text that is no number.
        if (!progress.empty()) c.SetInt("Position", ClampedProgress(progress));
    }
    if (cls == "TGauge" && tag == 1 && IsVarDefined("PROGRESS")) c.SetInt("Progress", ClampedProgress(GetVar("PROGRESS")));
    if (cls == "TTrackBar") {
        Bind(form, c, "OnChange", "TrackBar1Change");
        if (Defined(c)) {
            int32_t position = 0;
            const std::string v = Value(c);
            // A variable that is no integer (text typed into an edit sharing it) leaves the
            // position as it was.
            if (TryStrToInt32(v, position))
                c.SetInt("Position", position);
            else
                vcl::UiLog("Dialog " + dialog + ": trackbar " + c.Name() + " keeps its position; '" + v +
                           "' is not an integer");
        }
    }
    // TBitBtn and TAeroButton come through here too, and their own rows below then bind their own
    // click handlers.
    if (IsA(cls, "TButton")) {
        if (cls != "TAeroButton") db();
        Bind(form, c, "OnClick", "Button1Click");
        StandardCaption(dialog, c);
    }
    if (cls == "TAeroButton") {
        Bind(form, c, "OnClick", "AeroButton1Click");
        StandardCaption(dialog, c);
    }
    if (cls == "TAeroBackButton") Bind(form, c, "OnClick", "AeroBackButton1Click");
    if (IsA(cls, "TAeroPngButton")) Bind(form, c, "OnClick", "AeroPngButton1Click");
    if (cls == "TRzBmpButton") {
        db();
        Bind(form, c, "OnClick", "Button1Click");
        StandardCaption(dialog, c);
    }
    if (cls == "TTabSheet") {
        db();
        StandardCaption(dialog, c);
    }
    if (cls == "TSpeedButton") {
        Bind(form, c, "OnClick", "SpeedButton1Click");
        StandardCaption(dialog, c);
    }
    if (cls == "TBitBtn") {
        db();
        Bind(form, c, "OnClick", "BitBtn1Click");
        StandardCaption(dialog, c);
    }
    if (cls == "TImage") {
        Bind(form, c, "OnClick", "Image1Click");
        // The variable carries the control's name, so an image called Image3 takes its file from
        // $Image3$.
        const std::string file = ExpandVars("$" + c.Name() + "$");
        // A missing or undecodable picture leaves the picture as designed.
        if (AnsiFileExists(file) && DecodablePicture(file)) c.Unmodelled["Picture.File"] = file;
    }
    if (cls == "TShape") Bind(form, c, "OnMouseUp", "Shape1MouseUp");
    if (cls == "TMemo") {
        db();
        PrepareMemo(form, dialog, c, false);
    }
    if (cls == "TRichEdit") PrepareMemo(form, dialog, c, true);
    if (cls == "TRzCheckBox" || cls == "TRzRadioButton") {
        SetLoose(c, "WordWrap", "False");
        Bind(form, c, "OnClick", cls == "TRzCheckBox" ? "CheckBox1Click" : "RadioButton1Click");
        if (Defined(c)) c.SetBool("Checked", IsTrueText(Value(c)));
        StandardCaption(dialog, c);
    }
    if (cls == "TListBox") {
        db();
        Bind(form, c, "OnClick", "ListBox1Click");
        PrepareItems(dialog, c);
        if (Defined(c)) SelectEqualItem(c, Value(c));
    }
    if (cls == "THTMLViewer") {
        db();
        Bind(form, c, "OnMetaRefresh", "htmlLite1MetaRefresh");
        Bind(form, c, "OnHotSpotClick", "htmlLite1HotSpotClick");
        if (tag == 1) LoadContent(form, c);
    }
    if (cls == "TFlashFrame") {
        db();
        // Set before LoadContent, which may load and start a movie at once.
        BundledFlashControl = DialogSupportFolder + "flash.ocx";
        if (tag == 1) LoadContent(form, c);
    }
    if (cls == "TAnimate") {
        db();
        // An animation that cannot start is left still. Without the catch the exception would end
        // the preparation before the remaining controls and the rules.
        try {
            c.SetBool("Active", true);
        } catch (const std::exception&) {
        }
    }
    if (cls == "TTreeView") {
        db();
        SetLoose(c, "HideSelection", "False");
        Bind(form, c, "OnChange", "TreeView1Change");
        c.SetBool("ReadOnly", true);
        if (tag == 1) {
            Bind(form, c, "OnMouseUp", "TreeView1MouseUp");
            Bind(form, c, "OnKeyUp", "TreeView1KeyUp");
        }
        for (std::string& node : c.Items) node = ExpandVars(node);
        if (tag == 1) {
            // The tree with tag 1 shows the setup's features. They are filled in by the function
            // installed in the seams, and without one the designed nodes stay.
            if (auto fill = FeatureSeams().FillComponentTree) fill(c);
            if (!c.Items.empty()) c.SetInt("ItemIndex", 0);
        }
        // Collected for PrepareDialogForm, which fires the events of trees and check lists once
        // muting has ended.
        collected.push_back(&c);
    }
    if (cls == "TCheckListBox") {
        db();
        Bind(form, c, "OnClick", "CheckListBox1Click");
        if (tag == 1 || !c.Hint().empty()) Bind(form, c, "OnClickCheck", "CheckListBox1ClickCheck");
        PrepareItems(dialog, c);
        // The variable holds the checked items one per line. Each item equal to a line is checked,
        // duplicates included, and lines that match no item have no effect.
        if (Defined(c))
            for (const std::string& line : SplitLines(NewlineTokenToCRLF(Value(c))))
                for (size_t i = 0; i < c.Items.size(); ++i)
                    if (c.Items[i] == line) c.Checked[i] = true;
        // Runs after the variable's marks were set, so the feature list has the last word on a
        // list with tag 1.
        if (tag == 1)
            if (auto fill = FeatureSeams().FillComponentCheckList) fill(c);
        collected.push_back(&c);
    }
    if (cls == "TComboBox") {
        db();
        Bind(form, c, "OnChange", "ComboBox1Change");
        if (!c.Hint().empty()) Bind(form, c, "OnClick", "ComboBox1Click");
        PrepareItems(dialog, c);
        if (Defined(c)) {
            const std::string v = Value(c);
            // A csDropDownList box can show just its own items, so the value is matched against
            // them without regard to case, and no match leaves the box unchanged. Other styles
            // accept the value as free text.
            if (c.Get("Style") == "csDropDownList") {
                for (size_t i = 0; i < c.Items.size(); ++i)
                    if (rtl::SameText(c.Items[i], v)) {
                        c.SetInt("ItemIndex", static_cast<int64_t>(i));
                        c.SetPropText("Text", c.Items[i]);
                        break;
                    }
            } else {
                c.SetPropText("Text", v);
            }
        }
    }
    if (cls == "TEdit") {
        db();
        Bind(form, c, "OnChange", "Edit1Change");
        PrepareEdit(dialog, c, true);
    }
    if (cls == "TMaskEdit") {
        db();
        Bind(form, c, "OnChange", "MaskEdit1Change");
        Bind(form, c, "OnKeyUp", "MaskEdit1KeyUp");
        // A mask edit keeps doubled backslashes, which a plain edit reduces to one.
        PrepareEdit(dialog, c, false);
    }
}

// Copies the list before the walk, because preparing the form may create the glass line and so add
// a component. The form comes last, after its controls.
std::vector<vcl::TComponent*> WorkList(TPoolTemplate& form) {
    std::vector<vcl::TComponent*> items;
    for (vcl::TComponent* c : form.Components())
        if (c->Name() != "cmpFormDesigner") items.push_back(c);
    items.push_back(&form);
    return items;
}

}  // namespace

// ---- text table ----

std::string GetDialogText(const std::string& dialog, const std::string& component) {
    // A missing entry reads as an empty text; callers that must have the design text add it first.
    std::string value;
    return TextTable()->TryGetValue(TextKey(dialog, component), value) ? value : std::string();
}

void AddDialogText(const std::string& dialog, const std::string& component, const std::string& text) {
    // The design text is stored, never a translation: a language chosen later (or none)
    // translates it again at each use.
    const std::string key = TextKey(dialog, component);
    if (TextTable()->ContainsKey(key)) return;
    TextTable()->AddOrSetValue(key, text);
}

// The three lists run in parallel: dialog, component and translated text share an index. Names
// match without regard to case, the first match wins, and without one the design text is returned.
// Variables are not expanded here; that is the caller's part.
std::string TranslateDialogText(const std::string& dialog, const std::string& component) {
    if (LanguageInForce()) {
        const TTranslationLists& lists = TranslationLists();
        // Only lines present in all three lists translate.
        const int32_t n = std::min({lists.Map.Count(), lists.Keys.Count(), lists.Translated.Count()});
        for (int32_t i = 0; i < n; ++i)
            if (rtl::SameText(lists.Map[i], dialog) && rtl::SameText(lists.Keys[i], component))
                return lists.Translated[i];
    }
    return GetDialogText(dialog, component);
}

// The component's text must be in the table already, since a missing entry reads as empty and
// would be written as the caption. A class whose Caption is absent or is not text is left alone.
void TranslateComponentCaption(vcl::TComponent& component, const std::string& dialog) {
    const std::string name = component.Name();
    const std::string value = ExpandVars(LanguageInForce() ? TranslateDialogText(dialog, name) : GetDialogText(dialog, name));
    const vcl::TPropDef* def = component.FindProperty("Caption");
    if (!def || def->kind != vcl::TPropKind::Text) return;
    if (component.Get("Caption") != value) component.SetPropText("Caption", value);
}

// Called by the pool after its forms are freed, so that the next ones loaded file their design
// texts afresh.
void ClearDialogTexts() { TextTable() = std::make_unique<TStringHashTable>(false, 2.0, 64); }

// ---- values ----

std::string CollapseDoubleBackslashes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skips the rest of a run of backslashes after its first one was copied, however long the
        // run is.
        if (text[i] == '\\')
            while (i + 1 < text.size() && text[i + 1] == '\\') ++i;
    }
    // Gives a network path its second leading backslash back: "\\srv\\data" was reduced to
    // "\srv\data" and becomes "\\srv\data".
    if (text.rfind("\\\\", 0) == 0) out.insert(0, "\\");
    return out;
}

// If "C:\Apps" exists but "C:\Apps\New\Tool" does not, that target gives "C:\Apps\". The walk
// stops at the root even when the root is missing, so callers must test the result.
std::string ComputeTargetAnchor() {
    return dialogs::NearestExistingFolder(CollapseDoubleBackslashes(ResolveVarRef("$TARGETDIR$")));
}

// ---- memos ----

TCharSize GetAverageCharSize(const vcl::TControl& control) {
    // The font's pixel height: Font.Height when given, else Font.Size points at the screen's
    // DPI (8 points when neither is given). Headless measures with fixed metrics: an average
    // character half as wide as the pixel height, lines 20 % taller than it.
    int32_t pixels = 0;
    const auto it = control.Unmodelled.find("Font.Height");
    // Font.Height is often negative in form files, where the sign tells how the height is
    // measured; its size alone is used here.
    if (it != control.Unmodelled.end()) pixels = std::abs(std::atoi(it->second.c_str()));
    if (pixels == 0) {
        const auto size = control.Unmodelled.find("Font.Size");
        const int32_t points = size != control.Unmodelled.end() ? std::atoi(size->second.c_str()) : 8;
        // Points are 1/72 inch: 8 points at 96 DPI give 10.67 and so 11 pixels, the same value
        // used below when no usable height comes out.
        pixels = static_cast<int32_t>(std::lround(points * machine::GetProfile().screen_dpi / 72.0));
    }
    if (pixels <= 0) pixels = 11;
    const double sampleWidth = static_cast<double>(std::string_view(kCharSizeSample).size()) * pixels / 2.0;
    // The width keeps its fraction because AutoMemoScrollBars multiplies it by the longest line's
    // length, which would multiply a rounding error too. The height is rounded: 11 pixels give
    // lines of 13.
    return {sampleWidth / 62.0, static_cast<int32_t>(std::lround(pixels * 1.2))};
}

// Adds the scroll bars the text needs and takes none away, so a bar set in the design remains even
// when everything fits.
void AutoMemoScrollBars(vcl::TControl& memo) {
    const TCharSize size = GetAverageCharSize(memo);
    const bool wrap = memo.GetBool("WordWrap");
    int64_t neededWidth = -1;
    if (!wrap) {
        size_t longest = 0;
        for (const std::string& line : memo.Items) longest = std::max(longest, line.size());
        neededWidth = static_cast<int64_t>(static_cast<double>(longest) * size.width) + 1;
    }
    // With lines of 13 pixels, six need 79. A memo 100 high has 100 - 4 - 17 = 79 left, so it gets
    // a vertical bar, while five lines (66) do not.
    const int64_t neededHeight = static_cast<int64_t>(memo.Items.size()) * size.height + 1;
    // The client area with both scroll bars shown: the border (2 pixels a side) and a 17-pixel
    // bar on each axis.
    const int64_t clientWidth = memo.GetInt("Width") - 4 - 17;
    const int64_t clientHeight = memo.GetInt("Height") - 4 - 17;
    std::string bars = memo.Get("ScrollBars");
    if (!wrap) {
        if (bars == "ssNone" && neededWidth >= clientWidth) bars = "ssHorizontal";
        else if (bars == "ssVertical" && neededWidth >= clientWidth) bars = "ssBoth";
    }
    // Tests the value the width check may just have changed, so a memo without bars can reach
    // ssBoth in one pass.
    if (bars == "ssNone" && neededHeight >= clientHeight) bars = "ssVertical";
    else if (bars == "ssHorizontal" && neededHeight >= clientHeight) bars = "ssBoth";
    memo.SetPropText("ScrollBars", bars);
    vcl::UpdateScrollInfo(memo);
    vcl::Application().ProcessMessages();
}

// ---- content files ----

std::vector<std::string> ContentCandidates(const std::string& cls, int32_t tag, const std::string& language) {
    // Built literally: with no translation in force the first name has an empty language part.
    const std::string l = language;
    if (cls == "TMemo" && tag == 1) return {"readme." + l + ".txt", "readme.txt"};
    if (cls == "TMemo" && tag == 2) return {"license." + l + ".txt", "license.txt"};
    // Both RTF names come before the text files, so a readme.rtf without a language is taken ahead
    // of a translated readme text file.
    if (cls == "TRichEdit" && tag == 1) return {"readme." + l + ".rtf", "readme.rtf", "readme." + l + ".txt", "readme.txt"};
    if (cls == "TRichEdit" && tag == 2)
        return {"license." + l + ".rtf", "license.rtf", "license." + l + ".txt", "license.txt"};
    if (cls == "THTMLViewer" && tag == 1) return {"index." + l + ".htm", "index.htm"};
    if (cls == "TFlashFrame" && tag == 1) return {"movie." + l + ".swf", "movie.swf"};
    return {};
}

// Covers the same pairs of class and tag as ContentCandidates. A pair added there needs its
// message here, or the control shows an empty text when its files are missing.
std::string MissingContentMessage(const std::string& cls, int32_t tag, const std::string& l) {
    const char* tail = " file to your project as a support file/creative to display it here.";
    if (cls == "TMemo" && tag == 1) return "Add a readme." + l + ".txt or readme.txt" + tail;
    if (cls == "TMemo" && tag == 2) return "Add a license." + l + ".txt or license.txt" + tail;
    if (cls == "TRichEdit" && tag == 1)
        return "Add a readme." + l + ".rtf or readme.rtf, or readme." + l + ".txt or readme.txt" + tail;
    if (cls == "TRichEdit" && tag == 2)
        return "Add a license." + l + ".rtf or license.rtf, or license." + l + ".txt or license.txt" + tail;
    if (cls == "THTMLViewer" && tag == 1)
        return "Add an index.htm file to your project to display it here, along with any other additional "
               "support/linked files.";
    if (cls == "TFlashFrame" && tag == 1) return "Add a movie.swf file to your project to display it here.";
    return {};
}

// ---- the pool's preparation ----

void PrepareDialogForm(TPoolTemplate& form) {
    // Found once for the whole walk, since it tests folders on the disk one after another.
    const std::string anchor = ComputeTargetAnchor();
    const std::string dialog = form.Hint();
    // Setting a value can raise the change event of a handler bound just before, which could write
    // a half-prepared value to its variable. The destructor puts the flag back even when an
    // exception leaves the block.
    struct Mute {
        bool saved = DialogEventsMuted;
        Mute() { DialogEventsMuted = true; }
        ~Mute() { DialogEventsMuted = saved; }
    };
    std::vector<vcl::TControl*> collected;
    {
        Mute mute;
        for (vcl::TComponent* item : WorkList(form)) PrepareItem(form, dialog, *item, anchor, collected);
        // Tag texts and rules follow the whole walk, so they see each control prepared, and what
        // they set is not overwritten by it.
        form.ApplyTagTexts();
        form.ApplyRules();
    }
    // Set to false outright and not to the saved value, so the events fired below get through even
    // if the caller had muted them. The caller finds them on afterwards.
    DialogEventsMuted = false;
    // The tree views and check list boxes write the initial values of their variables.
    for (vcl::TControl* c : collected) {
        if (c->ClassName() == "TTreeView") {
            c->Fire("OnChange");
        } else {
            c->Fire("OnClick");
            // The same condition under which PrepareItem binds OnClickCheck.
            if (c->Tag() == 1 || !c->Hint().empty()) c->Fire("OnClickCheck");
        }
    }
}

void UnprepareDialogForm(TPoolTemplate& form) {
    // Stays set until the end, so values written by the rules below do not reach handlers that are
    // still bound.
    DialogEventsMuted = true;
    for (vcl::TComponent* item : WorkList(form)) {
        // Names are compared exactly here and not through IsA, so TBitBtn and TAeroButton stand in
        // the click list beside TButton. A class that PrepareItem newly binds has to be entered
        // here too.
        const std::string& cls = item->ClassName();
        static const char* const kOnChange[] = {"TFileListBox", "TDirectoryListBox", "TPTShellTree", "TDriveComboBox",
                                                "TPTShellCombo", "TTrackBar",        "TComboBox",    "TEdit"};
        static const char* const kOnClick[] = {"TLabel",         "TGroupBox",      "TButton",     "TAeroButton",
                                               "TAeroBackButton", "TAeroPngButton", "TRzBmpButton", "TSpeedButton",
                                               "TBitBtn",        "TImage",         "TRzCheckBox", "TRzRadioButton",
                                               "TListBox",       "TCheckListBox"};
        for (const char* c : kOnChange)
            if (cls == c) item->UnbindEvent("OnChange");
        for (const char* c : kOnClick)
            if (cls == c) item->UnbindEvent("OnClick");
        if (cls == "TPTShellList") {
            item->UnbindEvent("OnChange");
            item->UnbindEvent("OnFolderChanged");
        }
        if (cls == "TShape") item->UnbindEvent("OnMouseUp");
        if (cls == "TMemo" || cls == "TRichEdit") {
            item->UnbindEvent("OnChange");
            if (vcl::TControl* c = item->AsControl()) form.UnhookReadGate(*c);
        }
        if (cls == "THTMLViewer") {
            item->UnbindEvent("OnMetaRefresh");
            item->UnbindEvent("OnHotSpotClick");
        }
        if (cls == "TTreeView") {
            item->UnbindEvent("OnChange");
            item->SetBool("ReadOnly", true);
        }
        if (cls == "TMaskEdit") {
            item->UnbindEvent("OnChange");
            item->UnbindEvent("OnKeyUp");
        }
        if (cls == "TFlashFrame") {
            BundledFlashControl = DialogSupportFolder + "flash.ocx";
            // Ends a playback that LoadContent may have started when the dialog was prepared.
            if (auto* frame = dynamic_cast<TFlashFrame*>(item)) frame->Stop();
        }
    }
    form.ApplyTagTexts();
    form.ApplyRules();
    DialogEventsMuted = false;
}

}  // namespace tarvex
