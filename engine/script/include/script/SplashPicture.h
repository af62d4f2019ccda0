// The engine's default start-up picture (a PNG), registered as its data resource "ANTIVB".
#pragma once
#include <cstddef>

namespace tarvex {

extern const unsigned char kSplashPng[];
extern const size_t kSplashPngSize;

}  // namespace tarvex
