// Writes the seed corpus of one Codrel fuzz target into the folder argv[1]:
// "tiff" (fax-coded TIFF files, several pages, both byte orders), "fax"
// (page headers with libtiff-coded data), "g4file" (CALS and "!Co" files)
// or "ds" (bare Group 4 data with its page size).
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fax_fuzz_input.h"

namespace {

// Settings of one bilevel page. group3_options is used only with Group 3 compression, and coded
// needs rows_per_strip to cover the whole height.
struct page_spec {
  uint32_t width, height;
  uint16_t compression;
  uint32_t group3_options;
  uint16_t fill_order;
  uint32_t rows_per_strip;
};

// Packs one row with the leftmost pixel in the highest bit; a width of 203 takes 26 bytes, the
// last 5 bits zero. Blocks, thin slanted lines and a full row at y = 2 give the fax coders both
// short and long runs.
std::vector<uint8_t> pixels_row(uint32_t width, uint32_t y) {
  std::vector<uint8_t> row((width + 7) / 8, 0);
  for (uint32_t x = 0; x < width; ++x)
    if (((x / 7 + y / 5) % 3 == 0) || (x * 3 + y) % 37 < 2 || y == 2) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return row;
}

bool write_tiff(const std::string& path, const std::vector<page_spec>& pages, bool big_endian) {
  TIFF* t = TIFFOpen(path.c_str(), big_endian ? "wb" : "wl");
  if (!t) return false;
  for (const page_spec& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, p.fill_order);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The options tag exists only for the Group 3 codec, so it is set after the compression and
    // skipped for other pages.
    if (p.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, p.group3_options);
    for (uint32_t y = 0; y < p.height; ++y) {
      std::vector<uint8_t> row = pixels_row(p.width, y);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Ends the current page, so the fields set in the next round belong to a new directory.
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The coded bytes of a one-strip page.
std::vector<uint8_t> coded(const std::string& tmp, const page_spec& p) {
  write_tiff(tmp, {p}, false);
  TIFF* t = TIFFOpen(tmp.c_str(), "r");
  // The raw size of strip 0 is its stored byte count, so the buffer holds the coded bytes exactly.
  // They come back undecoded, in the fill order the page was written with.
  std::vector<uint8_t> v(static_cast<size_t>(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, v.data(), static_cast<tmsize_t>(v.size()));
  TIFFClose(t);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  TIFFSetWarningHandler(nullptr);
  const std::string out = argv[1], kind = argv[2];
  // The scratch file lies in the corpus folder itself, so it is removed at the end to keep it from
  // becoming a seed.
  const std::string tmp = out + "/.seed_tmp.tif";
  const page_spec g4{203, 40, COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, 40};
  // Option 4 pads with fill bits before the end-of-line codes; option 1 in the next page selects
  // two-dimensional coding.
  const page_spec g3_1d{120, 30, COMPRESSION_CCITTFAX3, 4, FILLORDER_MSB2LSB, 30};
  const page_spec g3_2d{77, 30, COMPRESSION_CCITTFAX3, 1, FILLORDER_LSB2MSB, 30};
  const page_spec mh{64, 20, COMPRESSION_CCITTRLE, 0, FILLORDER_MSB2LSB, 20};
  if (kind == "tiff") {
    write_tiff(out + "/g4.tif", {g4}, false);
    write_tiff(out + "/three_pages_be.tif", {g3_1d, g3_2d, mh}, true);
    page_spec strips = g4;
    // 40 rows at 7 per strip make six strips, the last with 5 rows.
    strips.rows_per_strip = 7;
    write_tiff(out + "/strips.tif", {strips, g4}, false);
    for (const char* name : {"g4.tif", "three_pages_be.tif", "strips.tif"}) {
      std::vector<uint8_t> v = read_file(out + "/" + name);
      v.insert(v.begin(), static_cast<uint8_t>(name[0] == 't' ? 2 : 1));  // page selector byte
      write_file(out + "/" + name, v);
    }
  } else if (kind == "fax") {
    struct item {
      const char* name;
      page_spec spec;
      uint8_t index;
    };
    // The index is the value the fax target takes modulo 4 to pick its compression, so it must
    // agree with the order in its table.
    const item items[] = {{"g4", g4, 3}, {"g3_1d", g3_1d, 1}, {"g3_2d", g3_2d, 2}, {"mh", mh, 0}};
    for (const item& it : items) {
      // Variant 0 is packed and plain, 1 asks for a view DIB with doubled height, and 2 is packed
      // with orientation 5 and doubled width.
      for (int variant = 0; variant < 3; ++variant) {
        codrel_fuzz::fax_header h{};
        h.compression = it.index;
        h.view = static_cast<uint8_t>(variant & 1);
        h.orientation = static_cast<uint8_t>(variant == 2 ? 5 : 1);
        h.doubling = static_cast<uint8_t>(variant);
        h.fill_order = static_cast<uint8_t>(it.spec.fill_order);
        // The target adds one after its modulo, so 203 is stored as 202. rows_per_strip stays 0,
        // which the target takes as one strip.
        h.width = static_cast<uint16_t>(it.spec.width - 1);
        h.height = static_cast<uint16_t>(it.spec.height - 1);
        h.group3_fill = static_cast<uint8_t>(it.spec.group3_options);
        std::vector<uint8_t> v(sizeof h);
        std::memcpy(v.data(), &h, sizeof h);
        const std::vector<uint8_t> c = coded(tmp, it.spec);
        v.insert(v.end(), c.begin(), c.end());
        write_file(out + "/" + it.name + "_" + std::to_string(variant), v);
      }
    }
  } else if (kind == "g4file") {
    // The width of 216 * 8 = 1728 and the 24 rows are repeated in the rpelcnt text and in bytes 24
    // and 26 of the "!Co" header below; change them together.
    const page_spec page{216 * 8, 24, COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, 24};
    const std::vector<uint8_t> c = coded(tmp, page);
    std::string header = "srcdocid: NONE\nrtype: 1\nrpelcnt: 001728,000024 \nrdensty: 0200\n";
    // The text header is filled up with spaces to 2048 bytes, and the coded data starts right
    // after it.
    std::vector<uint8_t> cals(2048, ' ');
    std::memcpy(cals.data(), header.data(), header.size());
    cals.insert(cals.end(), c.begin(), c.end());
    write_file(out + "/page.cal", cals);
    std::vector<uint8_t> co(96, 0);
    co[0] = 96;
    co[2] = '!';
    co[3] = 'C';
    co[4] = 'o';
    co[24] = 24;
    co[26] = 216;
    co[32] = 5;
    co.insert(co.end(), c.begin(), c.end());
    write_file(out + "/page.co", co);
  } else if (kind == "ds") {
    for (uint32_t width : {203u, 2550u % 5000u}) {
      page_spec p = g4;
      p.width = width;
      std::vector<uint8_t> c = coded(tmp, p);
      for (uint8_t& b : c) {
        uint8_t r = 0;
        // Mirrors each byte, bit k going to bit 7 - k: 0x13 becomes 0xC8. The page was coded most
        // significant bit first.
        for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
        b = r;  // the export takes its data least significant bit first
      }
      // The target subtracts 2 from the width and 1 from the height, so both are added here. 2550
      // is stored as 2552, bytes F8 09, and 40 rows as 41, which leaves the high byte zero.
      std::vector<uint8_t> v = {static_cast<uint8_t>((width + 2) & 0xFF), static_cast<uint8_t>((width + 2) >> 8),
                                static_cast<uint8_t>(p.height + 1), 0};
      v.insert(v.end(), c.begin(), c.end());
      write_file(out + "/g4_" + std::to_string(width), v);
    }
  } else {
    return 2;
  }
  // For "tiff" no scratch file was made, and the call then just fails without effect.
  unlink(tmp.c_str());
  return 0;
}
