// PNG pictures of the glass controls: decoding through libpng and the pixel operations the
// controls paint with.
#include <png.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "vcl/GlassControls.h"

namespace vcl {

namespace {

// Larger pictures than a dialog could show are refused rather than allocated.
constexpr uint32_t kMaxSide = 8192;
// A second limit beside the side length: 8192 by 8192 passes the first but has about 67 million
// pixels, four times what is allowed here.
constexpr uint64_t kMaxPixels = 16u << 20;

constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;
// Greys have no hue. The value is only a filler, as HlsToRgb ignores the hue when the saturation
// is 0.
constexpr int kUndefinedHue = kHlsMax * 2 / 3;

struct Hls {
    int h, l, s;
};

// Integer conversion with hue, lightness and saturation each on a scale of 0 to 240; the added
// halves round the divisions. Pure red gives h 0, l 120, s 240. Equal channels return early, which
// also avoids dividing by a zero diff.
Hls RgbToHls(int r, int g, int b) {
    const int cMax = std::max({r, g, b});
    const int cMin = std::min({r, g, b});
    Hls out{kUndefinedHue, ((cMax + cMin) * kHlsMax + kRgbMax) / (2 * kRgbMax), 0};
    if (cMax == cMin) return out;
    const int sum = cMax + cMin;
    const int diff = cMax - cMin;
    if (out.l <= kHlsMax / 2)
        out.s = (diff * kHlsMax + sum / 2) / sum;
    else
        out.s = (diff * kHlsMax + (2 * kRgbMax - sum) / 2) / (2 * kRgbMax - sum);
    const int rd = ((cMax - r) * (kHlsMax / 6) + diff / 2) / diff;
    const int gd = ((cMax - g) * (kHlsMax / 6) + diff / 2) / diff;
    const int bd = ((cMax - b) * (kHlsMax / 6) + diff / 2) / diff;
    if (r == cMax)
        out.h = bd - gd;
    else if (g == cMax)
        out.h = kHlsMax / 3 + rd - bd;
    else
        out.h = 2 * kHlsMax / 3 + gd - rd;
    // Hue is a circle: 255,0,128 gives 20 - 40 = -20, which wraps to 220.
    if (out.h < 0) out.h += kHlsMax;
    if (out.h > kHlsMax) out.h -= kHlsMax;
    return out;
}

// One channel's level on the hue circle: it rises from n1 to n2 over the first sixth, holds to the
// half, falls back by two thirds and then stays at n1. The caller shifts the hue by a third either
// way, so it is wrapped first.
int HueToRgb(int n1, int n2, int hue) {
    if (hue < 0) hue += kHlsMax;
    if (hue > kHlsMax) hue -= kHlsMax;
    if (hue < kHlsMax / 6) return n1 + ((n2 - n1) * hue + kHlsMax / 12) / (kHlsMax / 6);
    if (hue < kHlsMax / 2) return n2;
    if (hue < kHlsMax * 2 / 3) return n1 + ((n2 - n1) * (kHlsMax * 2 / 3 - hue) + kHlsMax / 12) / (kHlsMax / 6);
    return n1;
}

int Clamp(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

// The reverse of RgbToHls. Pure red has m2 240 and m1 0: red is looked up at hue 80 and gives 255,
// green at 0 and blue at 160 both give 0. The alpha must come already in the top byte.
uint32_t HlsToRgb(const Hls& c, uint32_t alpha) {
    int r, g, b;
    if (c.s == 0) {
        r = g = b = c.l * kRgbMax / kHlsMax;
    } else {
        const int m2 = c.l <= kHlsMax / 2 ? (c.l * (kHlsMax + c.s) + kHlsMax / 2) / kHlsMax
                                          : c.l + c.s - (c.l * c.s + kHlsMax / 2) / kHlsMax;
        const int m1 = 2 * c.l - m2;
        r = (HueToRgb(m1, m2, c.h + kHlsMax / 3) * kRgbMax + kHlsMax / 2) / kHlsMax;
        g = (HueToRgb(m1, m2, c.h) * kRgbMax + kHlsMax / 2) / kHlsMax;
        b = (HueToRgb(m1, m2, c.h - kHlsMax / 3) * kRgbMax + kHlsMax / 2) / kHlsMax;
    }
    return alpha | static_cast<uint32_t>(Clamp(r, 0, 255)) << 16 | static_cast<uint32_t>(Clamp(g, 0, 255)) << 8 |
           static_cast<uint32_t>(Clamp(b, 0, 255));
}

template <class F>
TPngPicture Map(const TPngPicture& picture, F f) {
    TPngPicture out = picture;
    for (uint32_t& p : out.pixels) p = f(p);
    return out;
}

}  // namespace

TPngPicture LoadPngPicture(const void* data, size_t size) {
    if (!data || size == 0) return {};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return {};
    // The size is known from the header alone, so it is checked before the pixel buffer is
    // allocated.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
        static_cast<uint64_t>(image.width) * image.height > kMaxPixels) {
        png_image_free(&image);
        return {};
    }
    // BGRA bytes read as little-endian words give 0xAARRGGBB.
    image.format = PNG_FORMAT_BGRA;
    TPngPicture out;
    out.pixels.resize(static_cast<size_t>(image.width) * image.height);
    // No background is needed because the format keeps alpha, and no colour map because it is not
    // indexed. A failed read drops the partly filled pixels and returns an empty picture.
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), static_cast<png_int_32>(image.width * 4), nullptr)) {
        png_image_free(&image);
        return {};
    }
    out.width = static_cast<int32_t>(image.width);
    out.height = static_cast<int32_t>(image.height);
    return out;
}

// A file that cannot be opened and an empty one both end in an empty picture.
TPngPicture LoadPngPictureFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return {};
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LoadPngPicture(bytes.data(), bytes.size());
}

// Moves the lightness and keeps hue, saturation and alpha. Clamping to 0 to 240 makes very dark or
// light pixels stop at black or white instead of wrapping.
TPngPicture AdjustLuminance(const TPngPicture& picture, int32_t steps) {
    return Map(picture, [steps](uint32_t p) {
        Hls c = RgbToHls(static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF));
        c.l = Clamp(c.l + steps, 0, kHlsMax);
        return HlsToRgb(c, p & 0xFF000000u);
    });
}

TPngPicture Greyed(const TPngPicture& picture) {
    return Map(picture, [](uint32_t p) {
        // The weights add up to 256, so the shift divides exactly and white stays 255; pure red
        // becomes 19635 >> 8 = 76.
        const uint32_t grey = (((p >> 16) & 0xFF) * 77 + ((p >> 8) & 0xFF) * 151 + (p & 0xFF) * 28) >> 8;
        return (p & 0xFF000000u) | grey << 16 | grey << 8 | grey;
    });
}

TPngPicture HalfTransparent(const TPngPicture& picture) {
    // Shifting by 25 drops the lowest alpha bit and so halves it: 255 becomes 127. The colour bits
    // stay as they are, since the alpha is not premultiplied.
    return Map(picture, [](uint32_t p) { return ((p >> 25) << 24) | (p & 0x00FFFFFFu); });
}

const char* EffectName(TPictureEffect effect) {
    switch (effect) {
        case TPictureEffect::None: return "none";
        case TPictureEffect::Darker: return "darker";
        case TPictureEffect::Lighter: return "lighter";
        case TPictureEffect::Grey: return "grey";
        case TPictureEffect::HalfTransparent: return "half-transparent";
    }
    return "none";
}

}  // namespace vcl
