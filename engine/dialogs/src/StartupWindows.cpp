// TSetupSplash and TSetupInit, the two windows of start-up.
#include "script/StartupWindows.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>

#include "dialogs/ProgressDialog.h"
#include "install/SetupLog.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "vcl/Backend.h"
#include "vcl/Components.h"

namespace tarvex {

void InstallDisplayLostRoad();  // DisplayLoss.cpp

// Turns true once CreateStartupWindows has chosen the user interface, and is not reset when the
// windows are freed.
bool& UiChosenForRun() {
    static bool chosen = false;
    return chosen;
}

namespace {

// Owns both forms. The bar and png pointers refer to components inside init, so they must be
// cleared when it goes; png stays null before Windows XP.
struct TStartupWindows {
    std::unique_ptr<vcl::TForm> splash;
    std::unique_ptr<vcl::TForm> init;
    vcl::TComponent* bar = nullptr;
    vcl::TComponent* png = nullptr;
};

// Main thread only.
// Never destroyed: its forms must not outlive the handle table they are registered with.
TStartupWindows& Windows() {
    static TStartupWindows& w = *new TStartupWindows;
    return w;
}

vcl::TComponent* Add(vcl::TForm& form, const char* cls, const char* name, int32_t left, int32_t top, int32_t width,
                     int32_t height) {
    vcl::TComponent* c = form.CreateComponent(cls, &form);
    c->SetPropText("Name", name);
    c->SetInt("Left", left);
    c->SetInt("Top", top);
    c->SetInt("Width", width);
    c->SetInt("Height", height);
    return c;
}

// Only the first 26 bytes are read, as the width and height lie within them. A missing or short
// file gives fewer bytes, and BitmapHeaderSize answers 0 by 0.
std::pair<int32_t, int32_t> BitmapSize(const std::string& windowsPath) {
    std::ifstream in(machine::ResolveAnsi(windowsPath).host, std::ios::binary);
    char h[26] = {};
    in.read(h, sizeof h);
    return BitmapHeaderSize(std::string_view(h, static_cast<size_t>(in.gcount())));
}

void Repaint() { vcl::Ui().ProcessEvents(0); }

void LoadPicture() {
    TStartupWindows& w = Windows();
    if (!w.png) return;
    const std::string path = SupportFolderPath + "corvana.png";
    // An empty path stands for no picture, as the file may not be there yet;
    // StartupWindowsArchiveExtracted tries again later.
    w.png->Unmodelled["Picture.File"] = AnsiFileExists(path) ? path : std::string();
}

}  // namespace

void CreateStartupWindows(const std::string& splashBitmap) {
    TStartupWindows& w = Windows();
    // The log is connected first, so that lines written while the interface is chosen reach the
    // setup log. The choice in turn comes before the first form, as the forms are shown through
    // it.
    vcl::SetUiLog([](const std::string& line) { WriteSetupLog("      " + line); });
    vcl::ChooseUi(SilentMode);
    InstallDisplayLostRoad();
    UiChosenForRun() = true;

    w.splash = std::make_unique<vcl::TForm>("TSetupSplash");
    w.splash->SetPropText("Name", "SetupSplash");
    w.splash->SetPropText("Hint", "SetupSplash");
    w.splash->SetPropText("BorderStyle", "bsNone");
    // Starts without a size; it gets the bitmap's size below, once that is known.
    vcl::TComponent* image = Add(*w.splash, "TImage", "Image1", 0, 0, 0, 0);
    image->SetBool("AutoSize", true);

    w.init = std::make_unique<vcl::TForm>("TSetupInit");
    vcl::TForm& init = *w.init;
    init.SetPropText("Name", "SetupInit");
    init.SetPropText("Hint", "SetupInit");
    init.SetPropText("BorderStyle", "bsSingle");
    init.SetPropText("BorderIcons", "[]");
    init.SetInt("ClientWidth", 369);
    init.SetInt("ClientHeight", 89);
    // The client size plus 6 and 29 for the frame and title bar, 375 by 118. The placing further
    // down uses these outer sizes.
    init.SetInt("Width", 369 + 6);
    init.SetInt("Height", 89 + 29);
    init.Unmodelled["GlassFrame.Enabled"] = "True";
    init.Unmodelled["GlassFrame.SheetOfGlass"] = "True";
    init.Unmodelled["Font.Name"] = "Tahoma";
    init.Unmodelled["Font.Size"] = "8";
    const bool xp = IsXPOrLater();
    Add(init, "TImage", "Image1", 16, 16, 32, 32)->SetBool("Visible", xp);
    Add(init, "TImage", "Image2", 16, 16, 32, 32)->SetBool("Visible", !xp);
    vcl::TComponent* glow = Add(init, "TGlowLabel", "GlowLabel1", 50, 10, 309, 45);
    glow->Unmodelled["GlowSize"] = "10";
    glow->Unmodelled["WordWrap"] = "True";
    vcl::TComponent* label = Add(init, "TLabel", "Label1", 56, 16, 297, 33);
    label->SetBool("WordWrap", true);
    label->SetPropText("Caption", DefaultRuntimeMessage(TMessageId::PreparingWizardText));
    w.bar = Add(init, "TProgressBar", "ProgressBar1", 16, 56, 337, 17);
    // The create handler: from Windows XP on the glowing text and the picture.
    glow->SetBool("Visible", xp);
    label->SetBool("Visible", !xp);
    init.SetBool("DoubleBuffered", xp);
    w.png = nullptr;
    if (xp) {
        w.png = Add(init, "TAeroPngImage", "AeroPngImage1", 16, 16, 32, 32);
        // Written before LoadPicture, which looks for the file under the same path.
        ExtractSplashPng(SupportFolderPath + "corvana.png");
        LoadPicture();
    }

    // Shown: caption and text from the runtime messages.
    init.SetPropText("Caption", RuntimeMessage(TMessageId::CorvanaWizard));
    glow->SetPropText("Caption", RuntimeMessage(TMessageId::PreparingWizardText));
    const int32_t width = init.GetInt("Width"), height = init.GetInt("Height");
    // The screen the windows go on: the display's work area where there is one (the machine
    // profile's screen headless).
    const vcl::TUiBackend::TScreenArea area = vcl::Ui().ScreenArea();
    // No bitmap and an unreadable one both give 0 by 0, and then the splash form stays hidden and
    // the second window is centred.
    const auto [bw, bh] = splashBitmap.empty() ? std::pair<int32_t, int32_t>{0, 0} : BitmapSize(splashBitmap);
    if (bw > 0 && bh > 0) {
        vcl::TForm& splash = *w.splash;
        image->Unmodelled["Picture.File"] = splashBitmap;
        image->SetInt("Width", bw);
        image->SetInt("Height", bh);
        splash.SetInt("Width", bw);
        splash.SetInt("Height", bh);
        splash.SetInt("ClientWidth", bw);
        splash.SetInt("ClientHeight", bh);
        // Centred with no lower limit: a bitmap 1200 wide in an area of 1024 starts at -88 and
        // hangs over equally on both sides.
        splash.SetInt("Left", area.left + (area.width - bw) / 2);
        splash.SetInt("Top", area.top + (area.height - bh) / 2);
        vcl::Ui().ShowForm(splash);
        splash.SetBool("Visible", true);
        Repaint();
        // The second window goes below the bitmap, right of its middle. In an area of 1024 by 768,
        // a bitmap of 800 by 600 stands at 112, 84, which gives left 562 and top 709. The lowest
        // top allowed is 768 - 118 - 45 = 605, so it moves up to that and overlaps the bitmap.
        int32_t left = splash.GetInt("Left") + bw / 2 + 50;
        int32_t top = splash.GetInt("Top") + bh + 25;
        // Pulled back onto the screen.
        if (top > area.top + area.height - height - 45) top = area.top + area.height - height - 45;
        if (left > area.left + area.width - width - 25) left = area.left + area.width - width - 25;
        init.SetInt("Left", left);
        init.SetInt("Top", top);
    } else {
        init.SetInt("Left", area.left + std::max(0, (area.width - width) / 2));
        init.SetInt("Top", area.top + std::max(0, (area.height - height) / 2));
    }
    vcl::Ui().ShowForm(init);
    init.SetBool("Visible", true);
    Repaint();
}

std::pair<int32_t, int32_t> BitmapHeaderSize(std::string_view h) {
    // 26 bytes reach to the end of the height field, so the reads below stay inside the data.
    if (h.size() < 26 || h[0] != 'B' || h[1] != 'M') return {0, 0};
    const auto le = [&](size_t at) {
        uint32_t v = 0;
        // The lowest byte comes first: 80 02 00 00 in hex gives 640. The step through unsigned
        // char keeps a byte of 0x80 or more from filling the higher bits with its sign.
        for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(h[at + i])) << (8 * i);
        return static_cast<int32_t>(v);
    };
    const int32_t width = le(18), height = le(22);
    // A bottom-up bitmap has a positive height, a top-down one a negative height.
    if (width <= 0 || height == INT32_MIN) return {0, 0};
    // A height of -480 gives 480. INT32_MIN has no positive counterpart and was turned away above,
    // so the negation cannot overflow.
    return {width, height < 0 ? -height : height};
}

// The second form stands for both windows, as they are made and freed together.
bool StartupWindowsExist() { return Windows().init != nullptr; }

uint32_t StartupWindowHandle() { return Windows().init ? Windows().init->Handle() : 0; }

void StartupWindowsArchiveExtracted() {
    // Null before Windows XP and when there are no start-up windows; there is then no picture to
    // load again.
    if (!Windows().png) return;
    LoadPicture();
    Repaint();
}

void StartupWindowsDialogsCounted(int32_t count) {
    TStartupWindows& w = Windows();
    if (!w.bar) return;
    w.bar->SetInt("Min", 0);
    w.bar->SetInt("Max", count);
    // Starts at 1, so the bar shows some progress before the first dialog is loaded. With 5
    // dialogs it is full after the fourth.
    w.bar->SetInt("Position", 1);
    Repaint();
}

// Moves the bar on by one; StartupWindowsDialogsCounted must have set the range before. Without
// start-up windows it does nothing.
void StartupWindowsDialogLoaded() {
    TStartupWindows& w = Windows();
    if (!w.bar) return;
    w.bar->SetInt("Position", w.bar->GetInt("Position") + 1);
    Repaint();
}

// Can be called again or without any windows, as each form is tested first. The back end is told
// while the form still exists, and only then is it deleted.
void FreeStartupWindows() {
    TStartupWindows& w = Windows();
    if (w.init) {
        if (w.init->GetBool("Visible")) vcl::Ui().HideForm(*w.init);
        vcl::Ui().FormDestroyed(*w.init);
        w.init.reset();
    }
    if (w.splash) {
        if (w.splash->GetBool("Visible")) vcl::Ui().HideForm(*w.splash);
        vcl::Ui().FormDestroyed(*w.splash);
        w.splash.reset();
    }
    // Both pointed into the form just deleted. The functions above test them for null, so a stale
    // pointer would be used as if the window were there.
    w.bar = w.png = nullptr;
}

TStartupWindowsView StartupWindowsView() {
    TStartupWindows& w = Windows();
    TStartupWindowsView v;
    // Without the windows the view keeps its default values, and exist tells the caller so.
    if (!w.init) return v;
    v.exist = true;
    v.splashVisible = w.splash && w.splash->GetBool("Visible");
    if (w.splash) {
        v.splashLeft = w.splash->GetInt("Left");
        v.splashTop = w.splash->GetInt("Top");
        v.splashWidth = w.splash->GetInt("Width");
        v.splashHeight = w.splash->GetInt("Height");
    }
    vcl::TForm& init = *w.init;
    v.initVisible = init.GetBool("Visible");
    v.initLeft = init.GetInt("Left");
    v.initTop = init.GetInt("Top");
    v.initWidth = init.GetInt("Width");
    v.initHeight = init.GetInt("Height");
    v.caption = init.Get("Caption");
    // Found by the names that CreateStartupWindows gave them; a name changed there must be changed
    // here too, as the results are used without a null test.
    vcl::TComponent* glow = init.FindComponent("GlowLabel1");
    v.glowText = glow->Get("Caption");
    v.glowVisible = glow->GetBool("Visible");
    v.labelVisible = init.FindComponent("Label1")->GetBool("Visible");
    v.picture = w.png ? w.png->Unmodelled["Picture.File"] : std::string();
    v.barMin = w.bar->GetInt("Min");
    v.barMax = w.bar->GetInt("Max");
    v.barPosition = w.bar->GetInt("Position");
    return v;
}

}  // namespace tarvex
