// TFlashFrame: a panel of a wizard dialog that plays a movie of the setup through the movie
// player control, which it creates while a movie is loaded. It makes sure a usable player
// is registered: when the setup's own copy of the control ("flash.ocx" in the support
// folder) is newer than every one in the system folder, or when the player cannot be
// created, it copies its own into the system folder and registers it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "com/unknown.h"
#include "vcl/Components.h"

namespace tarvex {

// The setup's copy of the player control: the support folder + "flash.ocx", set by dialog
// preparation before a movie is loaded.
extern std::string BundledFlashControl;

// The frame rectangle of an uncompressed movie's header: up to 17 bytes from offset 8; empty
// when the file cannot be opened or has nothing there.
std::string ReadSwfHeaderBits(const std::string& path);
// Xmax / 20 and Ymax / 20 of the header's rectangle (twips to pixels, integer division);
// nothing when the header is too short to hold the rectangle. The signature is not looked
// at: a compressed movie gives meaningless sizes.
std::optional<int32_t> SwfMovieWidth(const std::string& headerBits);
std::optional<int32_t> SwfMovieHeight(const std::string& headerBits);
// Copies BundledFlashControl over the target; true on success.
bool CopyBundledFlash(const std::string& target);

class TFlashFrame : public vcl::TControl {
public:
    TFlashFrame(std::string className, vcl::TComponent* owner);
    ~TFlashFrame() override;

    // Creates the player and loads the movie into it, or shows "Unable to play Flash movie"
    // as the frame's caption. Never raises.
    void LoadMovie(const std::string& movie);
    // Plays the loaded movie; nothing without a player.
    void Play();
    // Stops the movie and frees the player; nothing without a player.
    void Stop();

    // Internal steps, open for tests.
    bool RegisterFlash();
    bool CreatePlayer(const std::string& movie);

    // The player's window while a movie is loaded (a child of the frame), else nullptr.
    vcl::TControl* Player() const { return window_.get(); }

private:
    void FreePlayer();
    bool TryCreate();
    int32_t PercentLoaded();
    void Fail();

    IDispatch* player_ = nullptr;
    std::unique_ptr<vcl::TControl> window_;
    bool comInitialized_ = false;
};

// Makes dialog definitions create TFlashFrame objects for the class (once per process).
void RegisterFlashFrameClass();

}  // namespace tarvex
