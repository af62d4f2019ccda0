// The encoding entry point: a DIB written in one of the compression types,
// TIFF types optionally appended as the last page of an existing file. Old-
// style JPEG TIFF output goes through the outside converter when it is
// installed, else through Codrel's own wrapper. Every temporary file is
// deleted on every path.
#include <string>
#include <vector>

#include "codec/codrel.h"
#include "codec/result_codes.h"
#include "export_guard.h"
#include "jpeg_codec.h"
#include "outside_bindings.h"
#include "simple_formats.h"
#include "staged_file.h"
#include "tiff_writer.h"
#include "win32/cmdline.h"
#include "win32/files.h"
#include "win32/process.h"

namespace codrel {
namespace {

constexpr const char* kConverterPath = "c:\\Program Files\\2tiff\\2tiff.exe";
constexpr const char* kConverterCommand = "c:\\program files\\2tiff\\2tiff.exe";
constexpr DWORD kCreateNewProcessGroup = 0x200;

// Deletes the named file when the scope ends (an empty name is ignored).
class temp_file {
 public:
  temp_file() : path_(make_temp_file()) {}
  ~temp_file() {
    if (!path_.empty()) delete_file(path_);
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  const std::string& path() const { return path_; }
  explicit operator bool() const { return !path_.empty(); }

 private:
  std::string path_;
};

bool file_exists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t file_length(const std::string& path) {
  unique_file f = open_image_file(path.c_str(), "rb");
  return f ? file_size_of(f.get()) : -1;
}

// Copies a file over another (either may be a Windows or a host path).
bool copy_whole_file(const std::string& from, const std::string& to) {
  unique_file in = open_image_file(from.c_str(), "rb");
  if (!in) return false;
  unique_file out = open_image_file(to.c_str(), "wb");
  if (!out) return false;
  std::vector<uint8_t> block(8192);
  for (;;) {
    const size_t n = std::fread(block.data(), 1, block.size(), in.get());
    if (n == 0) break;
    if (std::fwrite(block.data(), 1, n, out.get()) != n) return false;
  }
  return !std::ferror(in.get()) && std::fclose(out.release()) == 0;
}

// Runs the outside converter on the JPEG file and copies its output over
// `target`; false when it cannot be started or leaves no output.
bool run_converter(const std::string& jpeg, const std::string& target) {
  char folder[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(sizeof folder, folder);
  if (n == 0 || n > MAX_PATH) return false;
  // Each argument is quoted as the program's start-up reads it back: the folder ends with a
  // backslash, which a quote written after it by hand would turn into a literal quote.
  std::string command = win32::QuoteArgument(kConverterCommand) + " -s=" + win32::QuoteArgument(jpeg, true) +
                        " -ct5 -d=" + win32::QuoteArgument(folder, true) + " -namegen=" +
                        win32::QuoteArgument("[name]", true) + " -nodlg";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  // The program is named on its own as well.
  if (!CreateProcessA(kConverterPath, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE | kCreateNewProcessGroup,
                      nullptr, nullptr, &startup, &process))
    return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  const size_t dot = jpeg.find_last_of('.');
  const std::string output = dot == std::string::npos ? jpeg : jpeg.substr(0, dot);
  bool copied = false;
  if (file_length(output) > 0) copied = copy_whole_file(output, target);
  delete_file(output);
  return copied;
}

int32_t old_jpeg_tiff(HGLOBAL dib, const std::string& target, int32_t quality) {
  temp_file jpeg;
  if (!jpeg || write_jpeg_file(dib, jpeg.path().c_str(), quality, false) != 0) return result::kJpegEncoding;
  if (file_exists(kConverterPath) && run_converter(jpeg.path(), target)) return result::kSuccess;
  return write_tiff_old_jpeg(dib, jpeg.path().c_str(), target.c_str());
}

// The type that type 0 stands for.
// True when `path` names a file that begins with a TIFF signature.
bool holds_tiff(const char* path) {
  unique_file f = open_image_file(path, "rb");
  if (!f) return false;
  tiff_file file(f.get());
  return file.read_header(nullptr);
}

int32_t chosen_type(int32_t bits) {
  if (bits == 1) return 4;
  if (bits == 4) return 6;
  if (!is_tifjar_loaded()) return 6;
  return bits == 8 ? 8 : 9;
}

bool type_allowed(int32_t type, int32_t bits) {
  switch (type) {
    case 1: case 2: case 7: return bits >= 8;
    case 3: case 5: case 6: return true;
    case 4: return bits == 1;
    case 8: return bits == 8 && is_tifjar_loaded();
    case 9: case 10: return bits == 24 && is_tifjar_loaded();
    default: return false;
  }
}

}  // namespace

}  // namespace codrel

using namespace codrel;

extern "C" int32_t QxCompressDib(HGLOBAL dib, const char* path, int32_t type, int32_t quality, int32_t append) {
  return codrel::without_exceptions<int32_t>(codrel::result::kOutOfMemory, [&]() -> int32_t {
    DibInfoRecord info{};
    if (CodrelDibInfo(dib, &info) != 0) return result::kDibUnreadable;
    if (type == 0) type = chosen_type(info.BitsPerPixel);
    if (!type_allowed(type, info.BitsPerPixel) || !path) return result::kBadCompressionType;
    if (quality < 1 || quality > 100) quality = 75;

    // Only TIFF types take a page appended. A JPEG, JPEG 2000 or BMP file asked to
    // be appended to a TIFF file is refused: written over it, it would take every
    // page the file holds.
    if (append != 0 && type < 4 && holds_tiff(path)) return result::kBadCompressionType;
    const bool appending = append != 0 && type >= 4;
    // A page is appended to a TIFF file only: a file of another kind at the name is refused
    // before anything opens it for writing, and stays as it was.
    if (appending) {
      unique_file existing = open_image_file(path, "rb");
      if (existing && !tiff_file(existing.get()).read_header(nullptr)) return result::kAppendNewPage;
    }
    // A new file is written beside the target and takes its name only when
    // the write succeeded; a page to append is written to a temporary file.
    temp_file pending_page;
    if (appending && !pending_page) return result::kCannotCreate;
    staged_file fresh(appending ? nullptr : path);
    if (!appending && !fresh.ok()) return result::kCannotCreate;
    const std::string target = appending ? pending_page.path() : fresh.path();

    int32_t rc = result::kSuccess;
    switch (type) {
      case 1: rc = write_jpeg_file(dib, target.c_str(), quality); break;
      case 2: rc = write_jpeg2000(dib, target.c_str()); break;
      case 3: rc = write_bmp(dib, target.c_str()); break;
      case 4: rc = write_tiff_g4(dib, target.c_str()); break;
      case 5: rc = write_tiff_raw(dib, target.c_str()); break;
      case 6: rc = write_tiff_lzw(dib, target.c_str()); break;
      case 7: rc = old_jpeg_tiff(dib, target, quality); break;
      default: rc = tifjar_save(dib, target.c_str(), type, quality); break;
    }
    if (rc != result::kSuccess) return rc;
    if (appending) return append_tiff_page(target.c_str(), 1, path, 0) != 0 ? result::kAppendNewPage : rc;
    return fresh.commit() ? rc : result::kCannotCreate;
  });
}
