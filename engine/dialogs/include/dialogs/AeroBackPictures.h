// The engine's back-arrow pictures for TAeroBackButton, registered as its data resources.
#pragma once

namespace tarvex {

// Registers the eight pictures once per process.
void RegisterAeroBackPictures();

}  // namespace tarvex
