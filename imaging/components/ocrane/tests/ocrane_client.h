// Test support: an Ocrane object driven by name through IDispatch as a
// script client drives it, on a fresh machine with the three components
// registered, page files written by libtiff, and an engine folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "com/runtime.h"
#include "component_client.h"
#include "machine/testing.h"
#include "ocrane/ocrane.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace ocrane_test {

using component_test::B;
using component_test::F;
using component_test::L;
using component_test::Ref;
using component_test::S;

// An Ocrane object driven by name through IDispatch, with the shapes of its
// result members.
class Client : public component_test::Client {
 public:
  using component_test::Client::Client;

  int32_t get_long(const char* name) {
    VARIANT r = get(name);
    return r.lVal;
  }
  std::string get_text(const char* name) { return text_result(name, DISPATCH_PROPERTYGET); }
  void put(const char* name, VARIANT v) { EXPECT_EQ(component_test::Client::put(name, v), S_OK) << name; }
  // The recognized text, or "<failed>".
  std::string text() {
    VARIANT t;
    VariantInit(&t);
    if (!ok("GetOCRResults", {Ref(&t)})) return "<failed>";
    std::string s = com::narrow(t.bstrVal);
    VariantClear(&t);
    return s;
  }
  std::u16string text16() {
    VARIANT t;
    VariantInit(&t);
    if (!ok("GetOCRResults", {Ref(&t)})) return u"<failed>";
    std::u16string s(t.bstrVal, SysStringLen(t.bstrVal));
    VariantClear(&t);
    return s;
  }
  // GetCharacterPositionData / GetConfidenceData through a sized array.
  std::vector<float> positions() {
    std::vector<float> out;
    read_array("GetCharacterPositionDataSize", "GetCharacterPositionData", [&](const VARIANT& v) {
      out.push_back(v.vt == VT_R4 ? v.fltVal : -9999.0f);
    });
    return out;
  }
  std::vector<int> confidences() {
    std::vector<int> out;
    read_array("GetConfidenceDataSize", "GetConfidenceData",
               [&](const VARIANT& v) { out.push_back(v.vt == VT_UI1 ? v.bVal : -1); });
    return out;
  }

 private:
  void read_array(const char* size_member, const char* data_member, const std::function<void(const VARIANT&)>& take) {
    VARIANT size;
    VariantInit(&size);
    if (!ok(size_member, {Ref(&size)})) return;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(size.lVal));
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = sa;
    if (ok(data_member, {Ref(&array)})) {
      VARIANT* items = nullptr;
      SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&items));
      for (int32_t i = 0; i < size.lVal; ++i) take(items[i]);
      SafeArrayUnaccessData(array.parray);
    }
    VariantClear(&array);
  }
};

// One page libtiff writes: `ink(x, y)` tells the dark pixels; without it, the first row is dark
// and the rest light (drawn a row at a time: a call per pixel of an unoptimised test program
// took most of a minute for the largest pages in the sanitized build).
struct tiff_page {
  uint32_t width = 64, height = 32;
  uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE;
  float dpi = 300;
  std::function<bool(uint32_t, uint32_t)> ink;
};

inline bool write_tiff(const std::string& path, const std::vector<tiff_page>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (const tiff_page& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, p.dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, p.dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)), 0);
    // The rows of a page without `ink`: each pixel dark, then each light.
    std::vector<uint8_t> rows[2];
    if (!p.ink) {
      for (const bool dark : {true, false}) {
        std::vector<uint8_t>& r = rows[dark ? 0 : 1];
        r.assign(row.size(), 0);
        if (p.bits == 1) {
          const bool one = p.photometric == PHOTOMETRIC_MINISWHITE ? dark : !dark;
          if (one) {
            std::fill(r.begin(), r.begin() + p.width / 8, 0xFF);
            if (p.width % 8) r[p.width / 8] = static_cast<uint8_t>(0xFF00 >> (p.width % 8));
          }
        } else {
          std::fill(r.begin(), r.begin() + static_cast<ptrdiff_t>(p.width) * p.samples, dark ? 0x10 : 0xF0);
        }
      }
    }
    for (uint32_t y = 0; y < p.height; ++y) {
      if (!p.ink) {
        row = rows[y == 0 ? 0 : 1];  // a copy: the codec may change the row it is given
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
          TIFFClose(t);
          return false;
        }
        continue;
      }
      std::fill(row.begin(), row.end(), 0);
      for (uint32_t x = 0; x < p.width; ++x) {
        const bool dark = p.ink(x, y);
        if (p.bits == 1) {
          const bool one = p.photometric == PHOTOMETRIC_MINISWHITE ? dark : !dark;
          if (one) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
          for (uint16_t s = 0; s < p.samples; ++s) row[x * p.samples + s] = dark ? 0x10 : 0xF0;
        }
      }
      if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
        TIFFClose(t);
        return false;
      }
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

// The start of an ImageMagick command that renders text pages as the
// recognition tests read them: DejaVu Sans 14 pt at 300 dpi with a white
// border of 60 pixels, one page per entry of `pages` (the page's text being
// `text` and the entry). Options and the output file follow.
inline std::string text_pages_command(const std::string& text, const std::vector<std::string>& pages = {""}) {
  std::string command = "convert -density 300 -units PixelsPerInch -font DejaVu-Sans -pointsize 14";
  for (const std::string& page : pages)
    command += " label:'" + text + (page.empty() ? "" : " " + page) + "' -bordercolor white -border 60";
  return command;
}

// Runs `command` with the quoted file name appended to make `file`, once per
// command in this test process: the tool makes the same bytes for the same
// command, so a later call copies the first run's file (kept in a folder of
// the process's own, removed when it ends).
inline bool tool_made_file(const std::string& command, const std::string& file) {
  struct Made {
    std::filesystem::path folder;
    std::map<std::string, std::filesystem::path> files;
    ~Made() {
      std::error_code ec;
      if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
  };
  static Made made;
  std::error_code ec;
  if (made.folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ocrane-pages-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    made.folder = pattern;
  }
  // The tool picks the format by the name's extension: the kept file has the same one.
  const std::string extension = std::filesystem::path(file).extension().string();
  auto it = made.files.find(command + extension);
  if (it == made.files.end()) {
    const std::filesystem::path kept = made.folder / (std::to_string(made.files.size()) + extension);
    if (std::system((command + " '" + kept.string() + "'").c_str()) != 0) return false;
    it = made.files.emplace(command + extension, kept).first;
  }
  return std::filesystem::copy_file(it->second, file, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

inline void set_engine_value(const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintrel\\ZIVE\\9.0", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

inline void set_scanlet_path(const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintrel\\Scanlet", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "PathAuto", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

// A fresh machine with Rastora, Probix and Ocrane registered and one Ocrane
// object; images go to C:\Images.
class OcraneFixture : public component_test::ComponentFixture<Client> {
 protected:
  OcraneFixture()
      : ComponentFixture({RASTORA_LIBRARY, PROBIX_LIBRARY, OCRANE_LIBRARY}, "Ocrane_OCR.Ocrane", "C:\\Images") {}
  void SetUp() override {
    // Tesseract's worker threads only slow small pages down on a busy
    // machine; the limit is read when the engine is first loaded.
    ::setenv("OMP_THREAD_LIMIT", "1", 0);
    ComponentFixture::SetUp();
  }
};

}  // namespace ocrane_test
