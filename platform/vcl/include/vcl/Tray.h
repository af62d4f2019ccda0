// A notification-area icon of the run-time library: visible or not, with a hint, and a balloon
// with title, text, icon and time. What it does goes through the back end in force: headless
// records it ("tray NAME show HINT", "tray NAME hide", "balloon NAME ICON MS TITLE: TEXT");
// Qt shows a real icon and balloon.
#pragma once
#include <cstdint>
#include <string>

namespace vcl {

// The balloon icons of TTrayIcon (a second, older tray component numbers its icons its own
// way: the code is handed on as it is).
enum TBalloonFlags : int32_t { bfNone = 0, bfInfo = 1, bfWarning = 2, bfError = 3 };

class TTrayIcon {
public:
    explicit TTrayIcon(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

    std::string Hint;
    std::string BalloonTitle;
    std::string BalloonHint;
    int32_t BalloonFlags = bfNone;
    uint32_t BalloonTimeout = 10000;  // milliseconds

    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    // Shows the balloon with the current title, text, icon and time.
    void ShowBalloonHint();

private:
    std::string name_;
    bool visible_ = false;
};

}  // namespace vcl
