// JPEG 2000 through OpenJPEG: decoding JP2 files (and raw code streams) into
// 8-bit gray or 24-bit DIBs, the image information from the JP2 header boxes,
// and writing 8- and 24-bit DIBs as JP2 files. OpenJPEG does the coding; the
// colour conversion to sRGB is ours, since OpenJPEG has none.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codec/result_codes.h"
#include "global_lock.h"
#include "image_file.h"
#include "win32/crt.h"
#include "simple_formats.h"

namespace codrel {
namespace {

constexpr int32_t kJp2Dpi = 100;
// One layer at 20:1, the compression ratio of a rate of 0.05.
constexpr float kCompressionRatio = 20.0F;
constexpr OPJ_UINT32 kMostComponents = 4;

void quiet(const char*, void*) {}

struct codec_deleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct stream_deleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct image_deleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using codec_ptr = std::unique_ptr<opj_codec_t, codec_deleter>;
using stream_ptr = std::unique_ptr<opj_stream_t, stream_deleter>;
using image_ptr = std::unique_ptr<opj_image_t, image_deleter>;

void silence(opj_codec_t* codec) {
  opj_set_info_handler(codec, quiet, nullptr);
  opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_error_handler(codec, quiet, nullptr);
}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A raw code stream starts with the SOC and SIZ markers; anything else is
// taken for a JP2 file.
OPJ_CODEC_FORMAT codec_of(const std::string& host) {
  uint8_t head[4] = {};
  unique_file f = open_host_file(host, "rb");
  if (f && std::fread(head, 1, sizeof head, f.get()) == sizeof head && head[0] == 0xFF && head[1] == 0x4F &&
      head[2] == 0xFF && head[3] == 0x51)
    return OPJ_CODEC_J2K;
  return OPJ_CODEC_JP2;
}

image_ptr decode(const std::string& host) {
  codec_ptr codec(opj_create_decompress(codec_of(host)));
  if (!codec) return nullptr;
  silence(codec.get());
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) return nullptr;
  stream_ptr stream(opj_stream_create_default_file_stream(host.c_str(), OPJ_TRUE));
  if (!stream) return nullptr;
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) return nullptr;
  image_ptr image(raw);
  // Sizes from the header, checked before the library allocates the samples.
  if (image->numcomps == 0 || image->numcomps > kMostComponents) return nullptr;
  const int64_t width = int64_t{image->x1} - image->x0;
  const int64_t height = int64_t{image->y1} - image->y0;
  if (width <= 0 || height <= 0 || width * height * image->numcomps * 4 > kMaxDibBytes) return nullptr;
  if (!opj_decode(codec.get(), stream.get(), image.get())) return nullptr;
  if (!opj_end_decompress(codec.get(), stream.get())) return nullptr;
  for (OPJ_UINT32 i = 0; i < image->numcomps; ++i)
    if (!image->comps[i].data || image->comps[i].prec == 0 || image->comps[i].prec > 31) return nullptr;
  return image;
}

enum class space { gray, rgb, ycc, cmyk };

space space_of(const opj_image_t& image) {
  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY: return space::gray;
    case OPJ_CLRSPC_SRGB: return space::rgb;
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC: return space::ycc;
    case OPJ_CLRSPC_CMYK: return space::cmyk;
    default: return image.numcomps < 3 ? space::gray : space::rgb;
  }
}

// One component read at the pixels of the first component's grid, as a
// signed-free value scaled to 0..255 (or, with `keep`, as stored).
class sampler {
 public:
  sampler(const opj_image_comp_t& c, const opj_image_comp_t& first) : c_(c) {
    fx_ = std::max<OPJ_UINT32>(first.dx, 1);
    fy_ = std::max<OPJ_UINT32>(first.dy, 1);
    max_ = (int64_t{1} << c.prec) - 1;
    offset_ = c.sgnd ? int64_t{1} << (c.prec - 1) : 0;
  }
  // The sample at pixel (x, y), unsigned, 0..max.
  int64_t at(int64_t x, int64_t y) const {
    const int64_t cx = std::min<int64_t>(x * fx_ / std::max<OPJ_UINT32>(c_.dx, 1), int64_t{c_.w} - 1);
    const int64_t cy = std::min<int64_t>(y * fy_ / std::max<OPJ_UINT32>(c_.dy, 1), int64_t{c_.h} - 1);
    const int64_t v = int64_t{c_.data[cy * c_.w + cx]} + offset_;
    return std::clamp<int64_t>(v, 0, max_);
  }
  int64_t max() const { return max_; }
  double unit(int64_t x, int64_t y) const { return static_cast<double>(at(x, y)) / static_cast<double>(max_); }

 private:
  const opj_image_comp_t& c_;
  OPJ_UINT32 fx_, fy_;
  int64_t max_, offset_;
};

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Converts the image to sRGB at 8 bits per sample, into a 24-bit DIB.
HGLOBAL to_srgb(const opj_image_t& image, space s) {
  const opj_image_comp_t& first = image.comps[0];
  const int64_t width = first.w, height = first.h;
  const OPJ_UINT32 needed = s == space::gray ? 1 : s == space::cmyk ? 4 : 3;
  if (image.numcomps < needed) return nullptr;
  std::vector<sampler> c;
  for (OPJ_UINT32 i = 0; i < needed; ++i) c.emplace_back(image.comps[i], first);

  dib_filler dib(width, height, 24, kJp2Dpi, kJp2Dpi);
  if (!dib) return nullptr;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = dib.row(y);
    for (int64_t x = 0; x < width; ++x) {
      double r, g, b;
      if (s == space::gray) {
        r = g = b = c[0].unit(x, y);
      } else if (s == space::rgb) {
        r = c[0].unit(x, y);
        g = c[1].unit(x, y);
        b = c[2].unit(x, y);
      } else if (s == space::ycc) {
        // Full-range YCbCr with chroma centred on half the range.
        const double yy = c[0].unit(x, y);
        const double cb = c[1].unit(x, y) - 0.5;
        const double cr = c[2].unit(x, y) - 0.5;
        r = yy + 1.402 * cr;
        g = yy - 0.344136 * cb - 0.714136 * cr;
        b = yy + 1.772 * cb;
      } else {
        const double k = 1.0 - c[3].unit(x, y);
        r = (1.0 - c[0].unit(x, y)) * k;
        g = (1.0 - c[1].unit(x, y)) * k;
        b = (1.0 - c[2].unit(x, y)) * k;
      }
      row[x * 3 + 0] = to_byte(b);
      row[x * 3 + 1] = to_byte(g);
      row[x * 3 + 2] = to_byte(r);
    }
  }
  return dib.release();
}

}  // namespace

HGLOBAL read_jpeg2000(const char* path) {
  const std::string host = host_path_of(path);
  if (host.empty()) return nullptr;
  image_ptr image = decode(host);
  if (!image) return nullptr;

  const space s = space_of(*image);
  if (s == space::ycc || s == space::cmyk) return to_srgb(*image, s);
  const OPJ_UINT32 used = s == space::gray ? 1 : 3;
  if (image->numcomps < used) return nullptr;

  const opj_image_comp_t& first = image->comps[0];
  for (OPJ_UINT32 i = 0; i < used; ++i) {
    const opj_image_comp_t& c = image->comps[i];
    if (c.w != first.w || c.h != first.h || c.prec != first.prec || c.sgnd || c.x0 != 0 || c.y0 != 0)
      return nullptr;
  }
  // Other precisions are scaled to 8 bits through the conversion to sRGB;
  // 1- and 4-bit samples are stored as they are.
  if (first.prec != 1 && first.prec != 4 && first.prec != 8) return to_srgb(*image, s);

  const int64_t width = first.w, height = first.h;
  dib_filler dib(width, height, used == 3 ? 24 : 8, kJp2Dpi, kJp2Dpi);
  if (!dib) return nullptr;
  const int64_t max = (int64_t{1} << first.prec) - 1;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = dib.row(y);
    for (OPJ_UINT32 i = 0; i < used; ++i) {
      const OPJ_INT32* src = image->comps[i].data + y * width;
      // Three components go blue, green, red: component 0 (red) to byte 2.
      uint8_t* out = row + (used == 3 ? 2 - i : 0);
      for (int64_t x = 0; x < width; ++x) out[x * used] = static_cast<uint8_t>(std::clamp<int64_t>(src[x], 0, max));
    }
  }
  return dib.release();
}

void jp2_image_info(const char* path, ImageInfo* info) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return;
  const int64_t file_size = file_size_of(f.get());
  if (file_size < 0) return;
  // Only the box headers on the way to the image header are read.
  const auto read_at = [&](uint64_t offset, uint8_t* buffer, size_t n) {
    return offset + n <= static_cast<uint64_t>(file_size) && std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(buffer, 1, n, f.get()) == n;
  };

  constexpr uint32_t kSignature = 0x6A502020, kFileType = 0x66747970, kHeader = 0x6A703268,
                     kImageHeader = 0x69686472, kCodeStream = 0x6A703263, kResolution = 0x72657320;
  const uint64_t size = static_cast<uint64_t>(file_size);
  uint64_t pos = 0;
  int index = 0;
  bool have_header = false;
  uint32_t width = 0, height = 0, components = 0;
  uint8_t head[16];
  while (pos + 8 <= size) {
    if (!read_at(pos, head, 8)) return;
    uint64_t length = be32(head);
    const uint32_t type = be32(head + 4);
    uint64_t content = pos + 8;
    if (length == 1) {
      if (!read_at(pos + 8, head + 8, 8)) return;
      length = uint64_t{be32(head + 8)} << 32 | be32(head + 12);
      content = pos + 16;
    } else if (length == 0) {
      length = size - pos;  // the box runs to the end of the file
    }
    // A box shorter than its own header or passing the file's end is broken.
    if (length < content - pos || length > size - pos) return;
    const uint64_t end = pos + length;

    if (index == 0) {
      uint8_t mark[4];
      if (type != kSignature || length != 12 || !read_at(content, mark, 4) || be32(mark) != 0x0D0A870A) return;
    }
    if (index == 1 && type != kFileType) return;
    ++index;
    if (type == kCodeStream) break;
    if (type == kImageHeader && !have_header) {
      uint8_t ihdr[14];
      if (end - content < sizeof ihdr || !read_at(content, ihdr, sizeof ihdr)) return;
      height = be32(ihdr);
      width = be32(ihdr + 4);
      components = uint32_t{ihdr[8]} << 8 | ihdr[9];
      have_header = true;
    }
    // A superbox's children follow its header; other boxes are skipped whole.
    pos = (type == kHeader || type == kResolution) ? content : end;
  }
  if (!have_header) return;
  info->Width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
  info->Height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
  info->iColor = components == 3 ? color::kColor24 : color::kGray8;
  info->DPIX = info->DPIY = kJp2Dpi;
}

int32_t write_jpeg2000(HGLOBAL dib, const char* path) {
  codec_ptr codec(opj_create_compress(OPJ_CODEC_JP2));
  if (!codec) return result::kJp2LibraryStart;
  silence(codec.get());

  DibInfoRecord di;
  if (CodrelDibInfo(dib, &di) != 0) return result::kDibUnreadable;
  global_lock lock(dib);
  if (!lock) return result::kDibUnreadable;
  const OPJ_UINT32 n = di.BitsPerPixel == 8 ? 1 : di.BitsPerPixel == 24 ? 3 : 0;
  if (n == 0 || di.Width <= 0 || di.Height <= 0) return result::kJp2Encoding;
  const OPJ_UINT32 width = static_cast<OPJ_UINT32>(di.Width), height = static_cast<OPJ_UINT32>(di.Height);

  opj_image_cmptparm_t parts[3];
  std::memset(parts, 0, sizeof parts);
  for (OPJ_UINT32 i = 0; i < n; ++i) {
    parts[i].dx = parts[i].dy = 1;
    parts[i].w = width;
    parts[i].h = height;
    parts[i].prec = 8;
    parts[i].sgnd = 0;
  }
  image_ptr image(opj_image_create(n, parts, n == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
  if (!image) return result::kJp2Encoding;
  image->x0 = image->y0 = 0;
  image->x1 = width;
  image->y1 = height;

  // DIB row r from the bottom is image row height - 1 - r; 24-bit pixels are
  // blue, green, red, into components 2, 1 and 0.
  const uint8_t* bits = lock.bytes() + di.BitsOffset;
  for (OPJ_UINT32 y = 0; y < height; ++y) {
    const uint8_t* row = bits + int64_t{height - 1 - y} * di.BytesPerRow;
    for (OPJ_UINT32 i = 0; i < n; ++i) {
      OPJ_INT32* dst = image->comps[i].data + int64_t{y} * width;
      const uint8_t* src = row + (n == 3 ? 2 - i : 0);
      for (OPJ_UINT32 x = 0; x < width; ++x) dst[x] = src[int64_t{x} * n];
    }
  }

  opj_cparameters_t params;
  opj_set_default_encoder_parameters(&params);
  params.tcp_numlayers = 1;
  params.tcp_rates[0] = kCompressionRatio;
  params.cp_disto_alloc = 1;
  params.tcp_mct = n == 3 ? 1 : 0;
  // Small images take fewer resolution levels: each level halves the size.
  int levels = 1;
  while (levels < params.numresolution && (std::min(width, height) >> levels) > 0) ++levels;
  params.numresolution = levels;
  if (!opj_setup_encoder(codec.get(), &params, image.get())) return result::kJp2Encoding;

  const std::string host = host_path_of(path);
  if (host.empty()) return result::kCannotCreate;
  bool ok;
  {
    stream_ptr stream(opj_stream_create_default_file_stream(host.c_str(), OPJ_FALSE));
    if (!stream) return result::kCannotCreate;
    ok = opj_start_compress(codec.get(), image.get(), stream.get()) && opj_encode(codec.get(), stream.get()) &&
         opj_end_compress(codec.get(), stream.get());
  }
  if (!ok) {
    remove_partial_file(host);
    return result::kJp2Encoding;
  }
  return 0;
}

}  // namespace codrel
