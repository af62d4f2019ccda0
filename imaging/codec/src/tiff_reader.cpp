// TIFF directory reader: header, IFD entries, defaults, the IFD chain walk,
// image information and the page-offset check.
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "image_file.h"
#include "tiff_directory.h"
#include "codec/result_codes.h"
#include "export_guard.h"

namespace codrel {

namespace {
constexpr uint32_t B = 1u << tiff_type::kByte;
constexpr uint32_t A = 1u << tiff_type::kAscii;
constexpr uint32_t S = 1u << tiff_type::kShort;
constexpr uint32_t L = 1u << tiff_type::kLong;
constexpr uint32_t R = 1u << tiff_type::kRational;
}  // namespace

const tiff_tag_entry tiff_tag_table[51] = {
    {0, 0, 0, "Null"},
    {254, L, 1, "NewSubfileType"},
    {255, S, 1, "SubFileType"},
    {256, S | L, 1, "ImageWidth"},
    {257, S | L, 1, "ImageLength"},
    {258, S, 0, "BitsPerSample"},
    {259, S, 1, "Compression"},
    {262, S, 1, "PhotometricInterpretation"},
    {263, S, 1, "Threshholding"},
    {264, S, 1, "CellWidth"},
    {265, S, 1, "CellLength"},
    {266, S, 1, "FillOrder"},
    {269, A, 0, "DocumentName"},
    {270, A, 0, "ImageDescription"},
    {271, A, 0, "Make"},
    {272, A, 0, "Model"},
    {273, S | L, 0, "StripOffsets"},
    {274, S, 1, "Orientation"},
    {277, S, 1, "SamplesPerPixel"},
    {278, S | L, 1, "RowsPerStrip"},
    {279, S | L, 0, "StripByteCounts"},
    {280, S, 0, "MinSampleValue"},
    {281, S, 0, "MaxSampleValue"},
    {282, R, 1, "XResolution"},
    {283, R, 1, "YResolution"},
    {284, S, 1, "PlanarConfiguration"},
    {285, A, 0, "PageName"},
    {286, R, 1, "XPosition"},
    {287, R, 1, "YPosition"},
    {288, L, 0, "FreeOffsets"},
    {289, L, 0, "FreeByteCounts"},
    {290, S, 1, "GrayResponseUnit"},
    {291, S, 0, "GrayResponseCurve"},
    {292, L, 1, "Group3Options"},
    {293, L, 1, "Group4Options"},
    {296, S, 1, "ResolutionUnit"},
    {297, S, 2, "PageNumber"},
    {300, S, 1, "ColorResponseUnit"},
    {301, S, 0, "ColorResponseCurves"},
    {305, A, 0, "Software"},
    {306, A, 0, "DateTime"},
    {315, A, 0, "Artist"},
    {316, A, 0, "HostComputer"},
    {317, S, 1, "Predictor"},
    {318, R, 2, "WhitePoint"},
    {319, R, 6, "PrimaryChromaticities"},
    {320, S, 0, "ColorMap"},
    {338, S, 0, "ExtraSamples"},
    {513, L, 1, "JpegIFOffset"},
    {33723, B, 0, "IPTC_tag1"},
    {34377, B, 0, "IPTC_tag2"},
};

const tiff_tag_entry& tiff_tag_lookup(uint32_t tag) {
  for (const tiff_tag_entry& e : tiff_tag_table)
    if (e.tag == tag) return e;
  return tiff_tag_table[0];
}

uint32_t tiff_gcd(uint32_t a, uint32_t b) {
  if (a == 0) return b ? b : 1;
  while (b) {
    const uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

tiff_rational tiff_reduce(uint32_t numerator, uint32_t denominator) {
  const uint32_t g = tiff_gcd(numerator, denominator);
  return {numerator / g, denominator / g};
}

int32_t tiff_resolution_dpi(const tiff_rational& r) {
  if (r.denominator == 0) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(r.numerator / r.denominator, INT32_MAX));
}

// ---------------------------------------------------------------------------
// Primitives

tiff_stream::tiff_stream(FILE* file, int16_t& status) : file_(file), status_(status) {
  if (!file_) return;
  const int fd = ::fileno(file_);
  if (fd >= 0 && __fpending(file_) == 0 && ::fstat(fd, &status_of_file_) == 0 && S_ISREG(status_of_file_.st_mode)) {
    fd_ = fd;
    size_ = status_of_file_.st_size;
    return;
  }
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long end = std::ftell(file_);
    size_ = end > 0 ? end : 0;
  }
}

int16_t tiff_stream::seek(int64_t offset) {
  if (status_) return status_;
  if (offset < 0 || offset > std::numeric_limits<long>::max()) return status_ = tiff_status::kSeekFailed;
  position_ = offset;
  // Within the file a seek cannot fail, so the file is moved only when a
  // read needs it; beyond the end the file decides at once, as some streams
  // refuse such a seek (a regular file takes any).
  if (offset > size_ && fd_ < 0) return position_file();
  return status_;
}

int16_t tiff_stream::position_file() {
  if (fd_ < 0 && std::fseek(file_, static_cast<long>(position_), SEEK_SET) != 0) status_ = tiff_status::kSeekFailed;
  return status_;
}

size_t tiff_stream::read_at(void* buffer, size_t n) {
  if (fd_ < 0) return std::fread(buffer, 1, n, file_);
  return pread_all(fd_, buffer, n, position_);
}

int16_t tiff_stream::read(void* buffer, size_t n) {
  if (status_) return status_;
  auto* out = static_cast<uint8_t*>(buffer);
  const bool in_window = position_ >= window_start_ &&
                         static_cast<uint64_t>(position_ - window_start_) + n <= window_length_;
  if (!in_window) {
    if (position_file()) return status_;
    if (n >= kWindow) {
      // Large reads go straight to the caller.
      const size_t got = read_at(out, n);
      position_ += static_cast<int64_t>(got);
      if (got != n) status_ = tiff_status::kShortRead;
      return status_;
    }
    window_start_ = position_;
    window_length_ = read_at(window_, kWindow);
    if (n > window_length_) {
      position_ += static_cast<int64_t>(window_length_);
      return status_ = tiff_status::kShortRead;
    }
  }
  std::memcpy(out, window_ + (position_ - window_start_), n);
  position_ += static_cast<int64_t>(n);
  return status_;
}

int16_t tiff_stream::read_u16(uint16_t& v) {
  uint8_t b[2];
  if (read(b, 2)) return status_;
  v = big_endian_ ? static_cast<uint16_t>(b[0] << 8 | b[1]) : static_cast<uint16_t>(b[1] << 8 | b[0]);
  return status_;
}

int16_t tiff_stream::read_u32(uint32_t& v) {
  uint8_t b[4];
  if (read(b, 4)) return status_;
  v = big_endian_ ? (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3])
                  : (uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0]);
  return status_;
}

int16_t tiff_stream::read_rational(tiff_rational& v) {
  uint32_t n = 0, d = 0;
  if (read_u32(n) || read_u32(d)) return status_;
  v = tiff_reduce(n, d);
  return status_;
}

namespace {

// Reads the byte-order mark, version and first IFD offset. Status 2 for a
// file that is no TIFF.
int16_t read_header(tiff_stream& s, int16_t& status, uint16_t& order, uint16_t& version, uint32_t& first) {
  uint8_t mark[2];
  if (s.seek(0) || s.read(mark, 2)) return status;
  if (mark[0] == 'I' && mark[1] == 'I') {
    s.set_big_endian(false);
  } else if (mark[0] == 'M' && mark[1] == 'M') {
    s.set_big_endian(true);
  } else {
    return status = tiff_status::kBadByteOrder;
  }
  order = static_cast<uint16_t>(mark[0] << 8 | mark[1]);
  s.read_u16(version);
  s.read_u32(first);
  return status;
}

// The decoded value of one entry.
struct entry_value {
  enum kind_t { none, scalar, rational, u16s, u32s, rationals, text } kind = none;
  uint32_t count = 0;
  uint32_t number = 0;
  tiff_rational ratio;
  std::vector<uint16_t> a16;
  std::vector<uint32_t> a32;
  std::vector<tiff_rational> ar;
  std::string str;
};

// Table tags that the directory record has no field for: their values are
// skipped, not read.
bool has_field(uint32_t tag) {
  switch (tag) {
    case 0: case 263: case 264: case 265: case 285: case 286: case 287: case 316: case 33723: case 34377:
      return false;
    default:
      return true;
  }
}

// Decodes the entry at `pos`. Sets `tag` to 0 when the entry is skipped.
int16_t decode_entry(tiff_stream& s, int16_t& status, int64_t pos, uint32_t& tag, entry_value& v) {
  uint16_t t16 = 0, type = 0;
  uint32_t count = 0;
  tag = 0;
  if (s.seek(pos) || s.read_u16(t16)) return status;
  const tiff_tag_entry& row = tiff_tag_lookup(t16);
  if (row.tag != t16 || !has_field(t16)) return status;
  if (s.read_u16(type) || s.read_u32(count)) return status;
  if (row.count != 0 && row.count != count) count = row.count;

  if (!tiff_reader_stores_type(type)) return status;  // other types store nothing
  int64_t elem = 0;
  switch (type) {
    case tiff_type::kByte: case tiff_type::kAscii: elem = 1; break;
    case tiff_type::kShort: elem = 2; break;
    case tiff_type::kLong: elem = 4; break;
    case tiff_type::kRational: elem = 8; break;
    default: return status;  // other types store nothing
  }
  int64_t at = pos + 8;
  const bool inline_value = (elem == 1 && count <= 4) || (elem == 2 && count <= 2) || (elem == 4 && count <= 1);
  if (!inline_value) {
    uint32_t off = 0;
    if (s.read_u32(off)) return status;
    at = off;
  }
  if (s.seek(at)) return status;
  // Never allocate for more than the file can hold.
  if (int64_t{count} * elem > s.bytes_after(at)) return status = tiff_status::kShortRead;

  tag = t16;
  v.count = count;
  const bool widen = (row.types & L) != 0;
  try {
    switch (type) {
      case tiff_type::kByte:
        // The record keeps no BYTE values (only the IPTC tags have that type).
        break;
      case tiff_type::kAscii:
        v.kind = entry_value::text;
        v.str.assign(count, '\0');
        if (count) s.read(v.str.data(), count);
        if (auto nul = v.str.find('\0'); nul != std::string::npos) v.str.resize(nul);
        break;
      case tiff_type::kShort:
        if (row.count == 1) {
          uint16_t x = 0;
          s.read_u16(x);
          v.kind = entry_value::scalar;
          v.number = x;
        } else if (widen) {
          v.kind = entry_value::u32s;
          v.a32.resize(count);
          for (uint32_t i = 0; i < count && !status; ++i) {
            uint16_t x = 0;
            s.read_u16(x);
            v.a32[i] = x;
          }
        } else {
          v.kind = entry_value::u16s;
          v.a16.resize(count);
          for (uint32_t i = 0; i < count && !status; ++i) s.read_u16(v.a16[i]);
        }
        break;
      case tiff_type::kLong:
        if (row.count == 1) {
          v.kind = entry_value::scalar;
          s.read_u32(v.number);
        } else {
          v.kind = entry_value::u32s;
          v.a32.resize(count);
          for (uint32_t i = 0; i < count && !status; ++i) s.read_u32(v.a32[i]);
        }
        break;
      case tiff_type::kRational:
        if (row.count == 1) {
          v.kind = entry_value::rational;
          s.read_rational(v.ratio);
        } else {
          v.kind = entry_value::rationals;
          v.ar.resize(count);
          for (uint32_t i = 0; i < count && !status; ++i) s.read_rational(v.ar[i]);
        }
        break;
    }
  } catch (const std::bad_alloc&) {
    status = tiff_status::kNoMemory;
  }
  if (status) tag = 0;
  return status;
}

bool compression_supported(uint32_t c) {
  return (c >= 1 && c <= 7) || c == 32771 || c == 32773 || c == 32809 || c == 32946 || c == 34676 || c == 34677;
}

// Stores a decoded entry in its field.
void store_entry(uint32_t tag, entry_value& v, tiff_field_presence& p, tiff_directory& d, int16_t& status) {
  auto scalar = [&](auto& field, tiff_field f) {
    if (v.kind != entry_value::scalar) return;
    field = static_cast<std::remove_reference_t<decltype(field)>>(v.number);
    p[f] = 2;
  };
  auto a16 = [&](std::vector<uint16_t>& field, tiff_field f) {
    if (v.kind != entry_value::u16s) return;
    field = std::move(v.a16);
    p[f] = 2;
  };
  auto a32 = [&](std::vector<uint32_t>& field, tiff_field f) {
    if (v.kind != entry_value::u32s) return;
    field = std::move(v.a32);
    p[f] = 2;
  };
  auto text = [&](std::string& field, tiff_field f) {
    if (v.kind != entry_value::text) return;
    field = std::move(v.str);
    p[f] = 2;
  };
  auto ratio = [&](tiff_rational& field, tiff_field f) {
    if (v.kind != entry_value::rational) return;
    field = v.ratio;
    p[f] = 2;
  };
  auto ratios = [&](std::vector<tiff_rational>& field, tiff_field f) {
    if (v.kind != entry_value::rationals) return;
    field = std::move(v.ar);
    p[f] = 2;
  };
  switch (tag) {
    case 254:
      if (v.kind != entry_value::scalar) return;
      d.NewSubfileType = v.number;
      d.SubfileType = (v.number & 2) ? 3 : (v.number & 1) ? 2 : 1;
      p[tiff_field::NewSubfileType] = 2;
      p[tiff_field::SubfileType] = 1;
      break;
    case 255: scalar(d.SubfileType, tiff_field::SubfileType); break;
    case 256: scalar(d.ImageWidth, tiff_field::ImageWidth); break;
    case 257: scalar(d.ImageLength, tiff_field::ImageLength); break;
    case 258: a16(d.BitsPerSample, tiff_field::BitsPerSample); break;
    case 259:
      scalar(d.Compression, tiff_field::Compression);
      if (v.kind == entry_value::scalar && !compression_supported(v.number)) status = tiff_status::kBadCompression;
      break;
    case 262: scalar(d.PhotometricInterpretation, tiff_field::PhotometricInterpretation); break;
    case 266: scalar(d.FillOrder, tiff_field::FillOrder); break;
    case 269: text(d.DocumentName, tiff_field::DocumentName); break;
    case 270: text(d.ImageDescription, tiff_field::ImageDescription); break;
    case 271: text(d.Make, tiff_field::Make); break;
    case 272: text(d.Model, tiff_field::Model); break;
    case 273: a32(d.StripOffsets, tiff_field::StripOffsets); break;
    case 274: scalar(d.Orientation, tiff_field::Orientation); break;
    case 277: scalar(d.SamplesPerPixel, tiff_field::SamplesPerPixel); break;
    case 278: scalar(d.RowsPerStrip, tiff_field::RowsPerStrip); break;
    case 279: a32(d.StripByteCounts, tiff_field::StripByteCounts); break;
    case 280: a16(d.MinSampleValue, tiff_field::MinSampleValue); break;
    case 281: a16(d.MaxSampleValue, tiff_field::MaxSampleValue); break;
    case 282: ratio(d.XResolution, tiff_field::XResolution); break;
    case 283: ratio(d.YResolution, tiff_field::YResolution); break;
    case 284: scalar(d.PlanarConfiguration, tiff_field::PlanarConfiguration); break;
    case 288: a32(d.FreeOffsets, tiff_field::FreeOffsets); break;
    case 289: a32(d.FreeByteCounts, tiff_field::FreeByteCounts); break;
    case 290: scalar(d.GrayResponseUnit, tiff_field::GrayResponseUnit); break;
    case 291: a16(d.GrayResponseCurve, tiff_field::GrayResponseCurve); break;
    case 292: scalar(d.Group3Options, tiff_field::Group3Options); break;
    case 293: scalar(d.Group4Options, tiff_field::Group4Options); break;
    case 296: scalar(d.ResolutionUnit, tiff_field::ResolutionUnit); break;
    case 297: a16(d.PageNumber, tiff_field::PageNumber); break;
    case 300: scalar(d.ColorResponseUnit, tiff_field::ColorResponseUnit); break;
    case 301: a16(d.ColorResponseCurves, tiff_field::ColorResponseCurves); break;
    case 305: text(d.Software, tiff_field::Software); break;
    case 306: text(d.DateTime, tiff_field::DateTime); break;
    case 315: text(d.Artist, tiff_field::Artist); break;
    case 317: scalar(d.Predictor, tiff_field::Predictor); break;
    case 318: ratios(d.WhitePoint, tiff_field::WhitePoint); break;
    case 319: ratios(d.PrimaryChromaticities, tiff_field::PrimaryChromaticities); break;
    case 320: a16(d.ColorMap, tiff_field::ColorMap); break;
    case 338:
      d.ExtraSamples = static_cast<uint16_t>(std::min<uint32_t>(v.count, 0xFFFF));
      p[tiff_field::ExtraSamples] = 2;
      break;
    case 513: scalar(d.JpegIFOffset, tiff_field::JpegIFOffset); break;
    default: break;
  }
}

}  // namespace

int16_t set_tiff_defaults(tiff_field_presence& p, tiff_directory& d) {
  auto absent = [&](tiff_field f) { return p[f] == 0; };
  auto set = [&](tiff_field f) { p[f] = 1; };
  try {
    if (absent(tiff_field::NewSubfileType)) d.NewSubfileType = 0, set(tiff_field::NewSubfileType);
    if (absent(tiff_field::SubfileType)) d.SubfileType = 1, set(tiff_field::SubfileType);
    if (absent(tiff_field::SamplesPerPixel)) d.SamplesPerPixel = 1, set(tiff_field::SamplesPerPixel);
    const uint32_t samples = d.SamplesPerPixel;
    // Extra samples are samples of the pixel beside its colour: an entry
    // with as many values as SamplesPerPixel or more is not believed (it
    // would size the decoders' rows), and counts as absent.
    if (!absent(tiff_field::ExtraSamples) && d.ExtraSamples >= samples) {
      d.ExtraSamples = 0;
      p[tiff_field::ExtraSamples] = 0;
    }
    if (absent(tiff_field::BitsPerSample)) {
      d.BitsPerSample.assign(samples, 1);
      set(tiff_field::BitsPerSample);
    }
    if (absent(tiff_field::MinSampleValue)) {
      d.MinSampleValue.assign(samples, 0);
      set(tiff_field::MinSampleValue);
    }
    if (absent(tiff_field::MaxSampleValue)) {
      d.MaxSampleValue.resize(samples);
      for (uint32_t i = 0; i < samples; ++i) {
        // Fewer BitsPerSample values than samples: the first (or 1) serves.
        const uint32_t bits = i < d.BitsPerSample.size() ? d.BitsPerSample[i] : d.bits_per_sample();
        d.MaxSampleValue[i] = bits >= 16 ? 0xFFFF : static_cast<uint16_t>((1u << bits) - 1);
      }
      set(tiff_field::MaxSampleValue);
    }

    const bool unit = !absent(tiff_field::ResolutionUnit);
    const bool xres = !absent(tiff_field::XResolution);
    const bool yres = !absent(tiff_field::YResolution);
    if (unit && d.ResolutionUnit == 1) {
      d.XResolution = d.YResolution = {0, 1};
      d.ResolutionUnit = 2;
      set(tiff_field::XResolution);
      set(tiff_field::YResolution);
    } else if (unit && !xres) {
      d.XResolution = {0, 1};
      set(tiff_field::XResolution);
    } else if (!unit && !xres && !yres) {
      d.ResolutionUnit = 2;
      set(tiff_field::ResolutionUnit);
      // The longer side is taken as 4 inches.
      d.XResolution = d.YResolution = tiff_reduce(std::max(d.ImageWidth, d.ImageLength), 4);
      set(tiff_field::XResolution);
      set(tiff_field::YResolution);
    } else if (!unit && !xres && yres) {
      d.XResolution = {0, 1};
      set(tiff_field::XResolution);
    }
    if (absent(tiff_field::YResolution)) d.YResolution = {0, 1}, set(tiff_field::YResolution);
    if (absent(tiff_field::ResolutionUnit)) d.ResolutionUnit = 2, set(tiff_field::ResolutionUnit);

    if (absent(tiff_field::Compression)) d.Compression = 1, set(tiff_field::Compression);
    if (absent(tiff_field::FillOrder)) d.FillOrder = 1, set(tiff_field::FillOrder);
    if (absent(tiff_field::Orientation)) d.Orientation = 1, set(tiff_field::Orientation);
    if (absent(tiff_field::RowsPerStrip)) d.RowsPerStrip = d.ImageLength, set(tiff_field::RowsPerStrip);
    if (absent(tiff_field::PlanarConfiguration)) d.PlanarConfiguration = 1, set(tiff_field::PlanarConfiguration);
    if (absent(tiff_field::GrayResponseUnit)) d.GrayResponseUnit = 2, set(tiff_field::GrayResponseUnit);
    if (absent(tiff_field::Group3Options)) d.Group3Options = 0, set(tiff_field::Group3Options);
    if (absent(tiff_field::Group4Options)) d.Group4Options = 0, set(tiff_field::Group4Options);
    if (absent(tiff_field::Predictor)) d.Predictor = 1, set(tiff_field::Predictor);

    if (absent(tiff_field::WhitePoint)) {
      d.WhitePoint = {tiff_reduce(313, 1000), tiff_reduce(329, 1000)};
      set(tiff_field::WhitePoint);
    }
    if (absent(tiff_field::PrimaryChromaticities)) {
      d.PrimaryChromaticities = {tiff_reduce(635, 1000), tiff_reduce(340, 1000), tiff_reduce(305, 1000),
                                 tiff_reduce(595, 1000), tiff_reduce(115, 1000), tiff_reduce(70, 1000)};
      set(tiff_field::PrimaryChromaticities);
    }
  } catch (const std::bad_alloc&) {
    return tiff_status::kNoMemory;
  }
  if (d.RowsPerStrip > d.ImageLength) d.RowsPerStrip = d.ImageLength;
  d.StripsPerImage = static_cast<uint32_t>(d.StripOffsets.size());
  if (!absent(tiff_field::StripOffsets)) p[tiff_field::StripsPerImage] = 1;
  return tiff_status::kOk;
}

namespace {

// The IFD chains of recently read files. Opening the pages of a long file one after the
// other walks the chain from its start each time, a seek and a read per page passed; the
// offsets found are kept per file (known by its identity, size and change times, so that a
// file written meanwhile is walked again) and a later walk resumes at the nearest page
// already found. Every IFD kept was reached from the first without coming back to one
// visited, so a walk resuming there still ends where a chain returns to a visited IFD.
struct ifd_chain_key {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const ifd_chain_key& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// The offsets of a chain, shared read-only between the cache and the walks
// that use them. A chain grows in place when no walk holds it (the count of
// holders only changes under the cache's lock); one still held is copied into a
// longer one.
struct chain_pages {
  std::vector<uint32_t> ifds;           // ifds[k]: the IFD of page k + 1
  std::unordered_set<uint32_t> known;   // the same offsets, for the return test
};

struct ifd_chain {
  ifd_chain_key key;
  std::shared_ptr<chain_pages> pages;
  uint64_t used = 0;
};

constexpr size_t kKeptChains = 16;
// The offsets kept over all chains: a few megabytes at most, whatever the files.
constexpr size_t kKeptOffsets = kKeptIfdOffsets;
std::mutex g_chains_mu;  // guards g_chains and g_chain_clock
std::vector<ifd_chain> g_chains;
uint64_t g_chain_clock = 0;

bool chain_key_of(const tiff_stream& s, ifd_chain_key& key) {
  const struct stat* st = s.file_status();
  if (!st) return false;
  key.dev = st->st_dev;
  key.ino = st->st_ino;
  key.size = st->st_size;
  key.mtime = st->st_mtim;
  key.ctime = st->st_ctim;
  return true;
}

// The deepest page up to `page` whose IFD is kept for the file with the first IFD `first`:
// its number and offset, and the kept chain (whose IFDs before that page were all visited
// on the way). 0 when none is kept.
int64_t kept_page(const ifd_chain_key& key, uint32_t first, int64_t page, uint32_t& ifd,
                  std::shared_ptr<const chain_pages>& held) {
  std::lock_guard lock(g_chains_mu);
  for (ifd_chain& c : g_chains) {
    if (!(c.key == key) || c.pages->ifds.empty() || c.pages->ifds[0] != first) continue;
    c.used = ++g_chain_clock;
    const int64_t k = std::min<int64_t>(page, static_cast<int64_t>(c.pages->ifds.size()));
    ifd = c.pages->ifds[static_cast<size_t>(k - 1)];
    // A walk goes on only from the chain's last kept page, past all the others.
    if (k == static_cast<int64_t>(c.pages->ifds.size())) held = c.pages;
    return k;
  }
  return 0;
}

// A walk's hold on a kept chain, given up under the cache's lock, so that a
// chain the cache then finds unheld is grown only after the walk's reads.
struct chain_hold {
  std::shared_ptr<const chain_pages> pages;
  chain_hold() = default;
  chain_hold(const chain_hold&) = delete;
  chain_hold& operator=(const chain_hold&) = delete;
  ~chain_hold() { release(); }
  void release() {
    if (!pages) return;
    std::lock_guard lock(g_chains_mu);
    pages.reset();
  }
};

size_t kept_offsets() {
  size_t n = 0;
  for (const ifd_chain& c : g_chains) n += c.pages->ifds.size();
  return n;
}

// Keeps the IFDs of pages from + 1 onwards (`found`), reached from page `from`, as far as
// the cap on kept offsets allows; the chains used longest ago make room first.
void keep_pages(const ifd_chain_key& key, uint32_t first, int64_t from, const std::vector<uint32_t>& found) {
  std::lock_guard lock(g_chains_mu);
  ifd_chain* chain = nullptr;
  for (ifd_chain& c : g_chains)
    if (c.key == key && !c.pages->ifds.empty() && c.pages->ifds[0] == first) chain = &c;
  if (!chain) {
    if (from != 1) return;
    if (g_chains.size() >= kKeptChains)
      g_chains.erase(std::min_element(g_chains.begin(), g_chains.end(),
                                      [](const ifd_chain& a, const ifd_chain& b) { return a.used < b.used; }));
    auto pages = std::make_shared<chain_pages>();
    pages->ifds.push_back(first);
    pages->known.insert(first);
    g_chains.push_back({key, std::move(pages), 0});
    chain = &g_chains.back();
  }
  chain->used = ++g_chain_clock;
  if (static_cast<int64_t>(chain->pages->ifds.size()) != from) return;  // another walk got further
  const uint64_t mine = chain->used;
  while (kept_offsets() + found.size() > kKeptOffsets && g_chains.size() > 1) {
    auto oldest = std::min_element(g_chains.begin(), g_chains.end(),
                                   [](const ifd_chain& a, const ifd_chain& b) { return a.used < b.used; });
    if (oldest->used == mine) break;
    g_chains.erase(oldest);
  }
  for (ifd_chain& c : g_chains)
    if (c.used == mine) chain = &c;
  const size_t room = kKeptOffsets - std::min(kKeptOffsets, kept_offsets());
  const size_t taken = std::min(room, found.size());
  if (taken == 0) return;
  if (chain->pages.use_count() > 1) chain->pages = std::make_shared<chain_pages>(*chain->pages);
  chain_pages& pages = *chain->pages;
  pages.ifds.insert(pages.ifds.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(taken));
  pages.known.insert(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(taken));
}

}  // namespace

size_t kept_ifd_offsets() {
  std::lock_guard lock(g_chains_mu);
  return kept_offsets();
}

int16_t read_tiff_directory(FILE* file, tiff_field_presence& presence, tiff_directory& d, int32_t page_number,
                            uint32_t ifd_offset) {
  int16_t status = 0;
  tiff_stream s(file, status);
  uint32_t ifd = 0;
  if (read_header(s, status, d.byte_order, d.version, ifd)) return status;

  uint16_t count = 0;
  // The header takes the first 8 bytes: a directory offset inside it names no
  // directory, and the chain ends there.
  if (ifd_offset == 0 && ifd < 8) return status = tiff_status::kSeekFailed;
  if (s.seek(ifd) || s.read_u16(count)) return status;
  if (ifd_offset != 0) {
    ifd = ifd_offset;
    if (s.seek(ifd) || s.read_u16(count)) return status;
  } else if (page_number > 1) {
    // Walk to the page; a chain that returns to an IFD already visited ends
    // there, as at a next offset of 0.
    const uint32_t first = ifd;
    ifd_chain_key key;
    const bool keyed = chain_key_of(s, key);
    // IFDs visited: the kept chain's (a walk resumes only at its end) and this walk's own.
    std::unordered_set<uint32_t> seen;
    chain_hold held;
    int64_t step = 1;
    if (keyed) {
      uint32_t kept = 0;
      if (const int64_t k = kept_page(key, first, page_number, kept, held.pages); k > 1) {
        step = k;
        ifd = kept;
        if (s.seek(ifd) || s.read_u16(count)) return status;
      }
    }
    seen.insert(first);
    const int64_t from = step;
    std::vector<uint32_t> found;
    for (; step < page_number; ++step) {
      uint32_t next = 0;
      if (s.seek(int64_t{ifd} + 12 * int64_t{count} + 2) || s.read_u32(next)) return status;
      if (next < 8 || (held.pages && held.pages->known.count(next)) || !seen.insert(next).second)
        return status = tiff_status::kSeekFailed;
      ifd = next;
      if (s.seek(ifd) || s.read_u16(count)) return status;
      found.push_back(ifd);
    }
    held.release();  // let the kept chain grow in place
    if (keyed && !found.empty()) keep_pages(key, first, from, found);
  } else if (page_number < 1) {
    // No page ends the walk: it runs to the end of the chain, which fails.
    std::unordered_set<uint32_t> seen{ifd};
    for (;;) {
      uint32_t next = 0;
      if (s.seek(int64_t{ifd} + 12 * int64_t{count} + 2) || s.read_u32(next)) return status;
      if (next < 8 || !seen.insert(next).second) return status = tiff_status::kSeekFailed;
      ifd = next;
      if (s.seek(ifd) || s.read_u16(count)) return status;
    }
  }
  if (count == 0) return status = tiff_status::kNoEntries;

  // A tag given twice counts once, with its first entry, as libtiff reads it: a later
  // entry would otherwise describe the page differently from the decoders that use libtiff.
  std::vector<uint16_t> stored;
  for (uint32_t i = 0; i < count && !status; ++i) {
    uint32_t tag = 0;
    entry_value v;
    if (decode_entry(s, status, int64_t{ifd} + 2 + 12 * int64_t{i}, tag, v)) break;
    if (!tag || std::find(stored.begin(), stored.end(), tag) != stored.end()) continue;
    stored.push_back(static_cast<uint16_t>(tag));
    store_entry(tag, v, presence, d, status);
  }
  if (status) return status;

  if (const int16_t st = set_tiff_defaults(presence, d)) return st;
  if (presence[tiff_field::StripOffsets] != 2) return tiff_status::kNoStripOffsets;
  if (presence[tiff_field::ImageWidth] != 2 || presence[tiff_field::ImageLength] != 2) return tiff_status::kNoImageSize;
  return tiff_status::kOk;
}

void free_tiff_directory(tiff_directory* directory) {
  if (directory) *directory = tiff_directory{};
}

int32_t walk_ifd_chain(const char* path, int32_t** offsets, int32_t start_page, int32_t max_pages, int32_t* complete) {
  int32_t complete_dummy = 0;
  if (!complete) complete = &complete_dummy;
  *complete = 1;
  if (max_pages < 1) max_pages = 1;
  if (start_page < 0) start_page = 0;
  if (!offsets || !*offsets) {
    if (!offsets && start_page > 1) return 0;
    start_page = 0;  // no earlier walk: start again at page 1
  }

  int32_t* array = nullptr;
  // A failed allocation that unwinds out of the walk frees the working array;
  // on every return finish() has handed it on or freed it.
  struct unwinding_free {
    int32_t*& block;
    int exceptions = std::uncaught_exceptions();
    ~unwinding_free() {
      if (std::uncaught_exceptions() > exceptions) std::free(block);
    }
  } array_guard{array};
  auto finish = [&](int32_t pages) -> int32_t {
    if (!offsets) return pages;
    if (pages == 0) {
      std::free(array);
      std::free(*offsets);
      *offsets = nullptr;
      return 0;
    }
    auto* shrunk = static_cast<int32_t*>(std::realloc(array, (size_t(pages) + 2) * sizeof(int32_t)));
    if (!shrunk) {
      std::free(array);
      std::free(*offsets);
      *offsets = nullptr;
      return 0;
    }
    shrunk[pages + 1] = 0;
    std::free(*offsets);
    *offsets = shrunk;
    return pages;
  };

  unique_file f = open_image_file(path, "rb");
  if (!f) return finish(0);
  int16_t status = 0;
  tiff_stream s(f.get(), status);
  const struct stat* st = s.file_status();
  const int64_t file_size = st ? static_cast<int64_t>(st->st_size) : 0;
  // A directory with an entry takes at least 18 bytes: a file of S bytes holds
  // at most S / 18 pages, and an earlier walk can have found no more. A page
  // number beyond that, or a kept offset outside the file, means the caller's
  // array is not what an earlier walk of this file left: walk again from page 1.
  if (start_page > file_size / 18) start_page = 0;
  for (int32_t k = 1; k <= start_page; ++k) {
    const int64_t at = (*offsets)[k];
    if ((at == 0 && k < start_page) || (at != 0 && (at < 8 || at > file_size - 6))) {
      start_page = 0;
      break;
    }
  }

  size_t capacity = 0;
  if (offsets) {
    // A working array of max_pages + 1 entries; the largest int32 (no limit)
    // and very large limits start at 10000 entries and grow by doubling.
    capacity = max_pages == std::numeric_limits<int32_t>::max() ? 10000
                                                                 : std::min<size_t>(size_t(max_pages) + 1, 10000);
    capacity = std::max<size_t>(capacity, size_t(start_page) + 2);
    array = static_cast<int32_t*>(std::calloc(capacity, sizeof(int32_t)));
    if (!array) return 0;
    if (start_page > 0) std::memcpy(array, *offsets, (size_t(start_page) + 1) * sizeof(int32_t));
    array[0] = 0;
  } else {
    start_page = 0;
  }

  uint16_t order = 0, version = 0;
  uint32_t first = 0;
  if (read_header(s, status, order, version, first)) return finish(0);

  int32_t pages = 0;
  uint32_t current = first;
  if (start_page >= 1) {
    pages = start_page;
    current = static_cast<uint32_t>(array[start_page]);
  }
  std::unordered_set<uint32_t> seen;
  for (int32_t k = 1; array && k <= start_page; ++k) seen.insert(static_cast<uint32_t>(array[k]));
  seen.insert(first);
  if (current) seen.insert(current);
  uint16_t count = 0;
  // The header takes the first 8 bytes: an offset inside it names no directory and
  // ends the chain, as in libtiff.
  if (current != 0 && current < 8) return finish(pages);
  if (current && (s.seek(current) || s.read_u16(count))) return finish(pages);
  // A directory without entries is no page and ends the chain, as in libtiff:
  // a file of such directories counts none, however long their chain.
  if (current && count == 0) return finish(pages);
  while (current != 0) {
    if (pages >= max_pages) {
      *complete = 0;
      break;
    }
    uint32_t next = 0;
    // A next offset that the file's end cuts off ends the chain after this
    // page, as the directory readers take it.
    const int64_t next_at = int64_t{current} + 12 * int64_t{count} + 2;
    if (next_at > file_size) break;
    if (next_at + 4 <= file_size && (s.seek(next_at) || s.read_u32(next))) break;
    // A chain that comes back to an IFD already counted ends here, and so does one
    // whose next offset points into the header.
    if (next != 0 && (next < 8 || !seen.insert(next).second)) next = 0;
    // So does one that comes to a directory without entries.
    uint16_t next_count = 0;
    bool next_read = true;
    if (next != 0) {
      next_read = s.seek(next) == 0 && s.read_u16(next_count) == 0;
      if (next_read && next_count == 0) next = 0;
    }
    ++pages;
    if (array) {
      if (size_t(pages) + 1 >= capacity) {
        const size_t grown = capacity * 2;
        auto* bigger = static_cast<int32_t*>(std::realloc(array, grown * sizeof(int32_t)));
        if (!bigger) {
          std::free(array);
          array = nullptr;
          std::free(*offsets);
          *offsets = nullptr;
          return 0;
        }
        std::memset(bigger + capacity, 0, (grown - capacity) * sizeof(int32_t));
        array = bigger;
        capacity = grown;
      }
      array[pages] = static_cast<int32_t>(next);
    }
    current = next;
    count = next_count;
    if (!next_read) break;
  }
  return finish(pages);
}

int32_t get_tiff_image_info(const char* path, int32_t page_number, uint32_t ifd_offset, ImageInfo* info) {
  unique_file f = open_image_file(path, "rb");
  if (!f || !info) return 1;
  tiff_field_presence p;
  tiff_directory d;
  if (read_tiff_directory(f.get(), p, d, page_number, ifd_offset) != 0) return 1;
  info->Width = static_cast<int32_t>(d.ImageWidth);
  info->Height = static_cast<int32_t>(d.ImageLength);
  info->DPIX = tiff_resolution_dpi(d.XResolution);
  info->DPIY = tiff_resolution_dpi(d.YResolution);
  const uint32_t bits = d.bits_per_sample() * uint32_t{d.SamplesPerPixel};
  if (bits == 1) info->iColor = color::kBilevel;
  else if (bits == 4) info->iColor = color::kFourBit;
  else if (bits >= 24) info->iColor = color::kColor24;
  else info->iColor = p[tiff_field::ColorMap] ? color::kMapped8 : color::kGray8;
  info->Compression = compression::from_tiff_tags(d.Compression, d.Group3Options, d.SamplesPerPixel,
                                                  d.PhotometricInterpretation);
  return 0;
}

}  // namespace codrel

extern "C" int32_t CodrelCheckPageOffset(const char* path, int32_t offset) {
  return codrel::without_exceptions<int32_t>(codrel::result::kTiffDirectory, [&]() -> int32_t {
    using namespace codrel;
    unique_file f = open_image_file(path, "rb");
    if (!f) return 22015;
    tiff_field_presence p;
    tiff_directory d;
    return read_tiff_directory(f.get(), p, d, 1, static_cast<uint32_t>(offset)) == 0 ? 0 : 22016;
  });
}
