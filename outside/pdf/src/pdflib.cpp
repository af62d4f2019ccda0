// The PDF library over libharu. Every call checks its object's state and
// arguments first, then calls libharu; libharu's own errors are collected by
// its error callback and raised to the caller's error handler only after
// libharu has returned (see pdflib.h).
#include "pdf/pdflib.h"

#include <fcntl.h>
#include <hpdf.h>
#include <hpdf_conf.h>
#include <hpdf_objects.h>
#include <hpdf_doc.h>
#include <hpdf_pages.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "image_readers.h"
#include "option_list.h"
#include "machine/paths.h"
#include "win32/files.h"

using namespace pdflib_detail;

namespace {

constexpr double kMinPageSize = 3, kMaxPageSize = 14400;
constexpr double kMaxFontSize = 600, kMaxLeading = 300;
constexpr double kMinCharSpacing = -30, kMaxCharSpacing = 300;
constexpr int kMaxSaveNesting = 27;  // libharu keeps 28 graphics states, the page's own among them
constexpr int kMaxBookmarkNesting = 32;
constexpr size_t kMaxInfoKey = 127;
constexpr HPDF_UINT kDeflatedContentSize = 256;  // page contents shorter are not compressed

const char* const kStandardFonts[] = {
    "Courier",      "Courier-Bold",      "Courier-Oblique",      "Courier-BoldOblique",
    "Helvetica",    "Helvetica-Bold",    "Helvetica-Oblique",    "Helvetica-BoldOblique",
    "Times-Roman",  "Times-Bold",        "Times-Italic",         "Times-BoldItalic",
    "Symbol",       "ZapfDingbats"};

struct truetype_file {
  const char* name;
  const char* path;
};
const truetype_file kTrueTypeFonts[] = {
    {"DejaVuSans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"DejaVuSans-Bold", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"},
    {"DejaVuSansMono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    {"DejaVuSansMono-Bold", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"},
    {"DejaVuSerif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
    {"DejaVuSerif-Bold", "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"},
};

// ---- the recording ----

struct recording_state {
  std::mutex lock;  // guards every field
  bool on = false;
  std::string log;
  std::string snapshot;
  std::string injected_call;
  int remaining = 0;
  int action = 0;
};
recording_state& recording() {
  static recording_state r;
  return r;
}

std::string quoted(const char* text) {
  if (!text) return "null";
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

std::string number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

std::string utf8_of_utf16(const char* text, int len, bool* valid = nullptr);

}  // namespace

struct font_record {
  HPDF_Font font = nullptr;
  bool unicode = false;
};

struct image_record {
  HPDF_Image image = nullptr;
  uint32_t width = 0, height = 0;
  double resx = 0, resy = 0;
};

struct image_file_cache;  // the image file read last (below)
class document_file;      // the file a document is written into (below)

struct PDF_s {
  PDF_errorproc handler = nullptr;
  void* opaque = nullptr;
  bool broken = false;
  HPDF_Doc doc = nullptr;
  HPDF_STATUS haru_error = 0, haru_detail = 0;  // the first error libharu reported
  bool document = false;
  std::unique_ptr<document_file> file;  // where the document goes, from its beginning
  HPDF_Page page = nullptr;       // the open page
  HPDF_Page last_page = nullptr;  // the latest page, open or ended
  std::map<int, image_record> images;
  int next_image = 1;
  std::vector<font_record> fonts;  // handle = index
  std::map<std::string, std::string> truetype_loaded;  // path -> libharu font name
  bool utf_encodings = false;
  int font = -1;
  double font_size = 0;
  double text_x = 0, text_y = 0, line_x = 0;
  int text_rendering = 0;
  double char_spacing = 0;
  int save_depth = 0;
  std::vector<HPDF_Outline> bookmarks;  // identifier = index + 1
  std::vector<int> bookmark_depth;
  std::unique_ptr<image_file_cache> image_file;
};

namespace {

void haru_error_callback(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
  auto* p = static_cast<PDF*>(user);
  if (p->haru_error == 0) {
    p->haru_error = error;
    p->haru_detail = detail;
  }
}

// Raises a fatal error: the object is unusable afterwards. The handler may
// throw; nothing of libharu is on the stack here.
void fatal(PDF* p, int type, const std::string& message) {
  p->broken = true;
  if (p->handler) p->handler(p, type, message.c_str());
}

// After libharu calls: its first error, if any, becomes a fatal error.
bool haru_ok(PDF* p, const char* what) {
  if (p->haru_error == 0) return true;
  char text[160];
  std::snprintf(text, sizeof text, "%s: libharu error 0x%04X (detail %u)", what, static_cast<unsigned>(p->haru_error),
                static_cast<unsigned>(p->haru_detail));
  if (p->doc) HPDF_ResetError(p->doc);
  p->haru_error = p->haru_detail = 0;
  fatal(p, PDF_RuntimeError, text);
  return false;
}

// One call of the interface: logs itself when recording, applies an
// injected failure, and refuses a broken object.
class call_scope {
 public:
  call_scope(PDF* p, const char* name, std::string arguments) : p_(p), name_(name), arguments_(std::move(arguments)) {}
  ~call_scope() {
    recording_state& r = recording();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!r.on) return;
    r.log += name_;
    r.log += "(" + arguments_ + ")";
    if (!result_.empty()) r.log += " = " + result_;
    r.log += "\n";
  }
  call_scope(const call_scope&) = delete;
  call_scope& operator=(const call_scope&) = delete;

  // False when the call must stop at once (its failure value is returned).
  bool enter() {
    int action = 0;
    {
      recording_state& r = recording();
      std::lock_guard<std::mutex> guard(r.lock);
      if (r.on && r.remaining > 0 && r.injected_call == name_ && --r.remaining == 0) action = r.action;
    }
    if (!p_) return false;
    if (p_->broken) {
      fatal(p_, PDF_RuntimeError, std::string(name_) + ": the object is unusable after a fatal error");
      return false;
    }
    switch (action) {
      case PDF_RECORD_FAIL: result("injected failure"); return false;
      case PDF_RECORD_WARN:
        if (p_->handler) p_->handler(p_, PDF_NonfatalError, (std::string(name_) + ": injected warning").c_str());
        return true;
      case PDF_RECORD_FATAL:
        result("injected fatal error");
        fatal(p_, PDF_RuntimeError, std::string(name_) + ": injected fatal error");
        return false;
      default: return true;
    }
  }
  void result(const std::string& text) { result_ = text; }
  int result(int v) {
    if (result_.empty()) result_ = number(v);
    return v;
  }
  double result(double v) {
    if (result_.empty()) result_ = number(v);
    return v;
  }
  // A fatal error of this call.
  void fail(int type, const std::string& message) {
    result("fatal error");
    fatal(p_, type, std::string(name_) + ": " + message);
  }

 private:
  PDF* p_;
  const char* name_;
  std::string arguments_;
  std::string result_;
};

std::string arg(const char* v) { return quoted(v); }
std::string arg(double v) { return number(v); }
template <class... A>
std::string args(A... values) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : ", ") + arg(values), first = false), ...);
  return out;
}

bool finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

double clamp(double v, double low, double high) { return v < low ? low : v > high ? high : v; }

// Checks of the state a call needs; each raises the fatal error on failure.
bool need_document(PDF* p, call_scope& c) {
  if (p->document) return true;
  c.fail(PDF_RuntimeError, "no document has been begun");
  return false;
}
bool need_page(PDF* p, call_scope& c) {
  if (!need_document(p, c)) return false;
  if (p->page) return true;
  c.fail(PDF_RuntimeError, "no page has been begun");
  return false;
}
bool need_finite(std::initializer_list<double> values, call_scope& c) {
  if (finite(values)) return true;
  c.fail(PDF_ValueError, "a number is not finite");
  return false;
}
const font_record* need_font(PDF* p, int font, call_scope& c) {
  if (font >= 0 && static_cast<size_t>(font) < p->fonts.size()) return &p->fonts[static_cast<size_t>(font)];
  c.fail(PDF_IndexError, "no such font handle");
  return nullptr;
}

}  // namespace

// The image file read last, with its TIFF pages read so far kept open in
// libtiff, so that the pages of one long file are read one after the other
// where they lie. Known by its path, device, inode, size and modification
// time: a file changed meanwhile is read anew. The file itself is open only
// during a call (an open file could not be deleted meanwhile).
struct image_file_cache {
  image_file_cache(const std::string& path, const struct stat* st) : host(path) {
    if (!st) return;
    device = st->st_dev;
    inode = st->st_ino;
    file_size = st->st_size;
    modified = st->st_mtim;
    // Larger files than the readers take, and what is no regular file, read as empty.
    if (S_ISREG(st->st_mode) && st->st_size > 0 && st->st_size <= (off_t{1} << 31))
      size = static_cast<uint64_t>(st->st_size);
  }

  bool same_file(const std::string& path, const struct stat* st) const {
    return st && host == path && device == st->st_dev && inode == st->st_ino && file_size == st->st_size &&
           modified.tv_sec == st->st_mtim.tv_sec && modified.tv_nsec == st->st_mtim.tv_nsec;
  }

  std::string host;
  uint64_t size = 0;  // what the readers see
  dev_t device = 0;
  ino_t inode = 0;
  off_t file_size = 0;
  timespec modified{};
  int fd = -1;  // during a call
  std::unique_ptr<tiff_pages> tiff;
  bool contents_read = false;
  byte_buffer contents;

  tiff_pages& tiff_file() {
    if (!tiff) tiff = std::make_unique<tiff_pages>(size);
    tiff->set_descriptor(fd);
    return *tiff;
  }

  // The whole file, read at the first call.
  byte_view bytes() {
    if (!contents_read) {
      contents_read = true;
      contents.resize(static_cast<size_t>(size));
      size_t got = 0;
      while (got < contents.size()) {
        const ssize_t n = ::pread(fd, contents.data() + got, contents.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      contents.resize(got);
    }
    return byte_view(contents.data(), contents.size());
  }
};

// The document's file as libharu writes it out, through a large buffer:
// few system calls. The bytes go to a new file beside the place the name leads
// to (machine::WholeFileWriter), made when the document begins, which takes that
// place once the last of them is written: a document that cannot be written
// whole (a full disk), or that is dropped, leaves the name, the file it leads
// to and that file's other names as they were. finish()'s failure the caller sees.
class document_file {
 public:
  explicit document_file(const std::string& host)
      : writer_(host, "tvxpdf"), buffer_(new (std::nothrow) uint8_t[kBufferSize]) {
    error_ = writer_.error();
  }
  document_file(const document_file&) = delete;
  document_file& operator=(const document_file&) = delete;

  bool opened() const { return error_ == 0 && writer_.fd() >= 0; }
  int error() const { return error_; }  // errno of the first failure

  bool write(const uint8_t* data, size_t n) {
    if (error_ != 0) return false;
    if (!buffer_) return write_all(data, n);
    if (used_ + n > kBufferSize) {
      if (!flush()) return false;
      if (n >= kBufferSize) return write_all(data, n);
    }
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
    return true;
  }

  bool finish() {
    if (error_ == 0 && flush()) error_ = writer_.Commit();
    if (error_ != 0) writer_.Discard();
    return error_ == 0;
  }

  // Gives up the document: the new file goes, the name keeps what it had.
  void discard() { writer_.Discard(); }

 private:
  static constexpr size_t kBufferSize = size_t{1} << 20;

  bool flush() {
    const bool ok = write_all(buffer_.get(), used_);
    used_ = 0;
    return ok;
  }
  bool write_all(const uint8_t* data, size_t n) {
    while (n > 0) {
      const ssize_t written = ::write(writer_.fd(), data, n);
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      data += written;
      n -= static_cast<size_t>(written);
    }
    return true;
  }

  machine::WholeFileWriter writer_;
  int error_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
};

namespace {

// The image file named in one call, open for the call's length, with its
// cache (the one kept when it is the same file unchanged).
class image_file_in_call {
 public:
  image_file_in_call(PDF* p, const std::string& host) : fd_(::open(host.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    const struct stat* found = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? &st : nullptr;
    if (!p->image_file || !p->image_file->same_file(host, found))
      p->image_file = std::make_unique<image_file_cache>(host, found);
    cache_ = p->image_file.get();
    cache_->fd = fd_;
  }
  ~image_file_in_call() {
    if (cache_->tiff) cache_->tiff->set_descriptor(-1);
    cache_->fd = -1;
    if (fd_ >= 0) ::close(fd_);
  }
  image_file_in_call(const image_file_in_call&) = delete;
  image_file_in_call& operator=(const image_file_in_call&) = delete;
  image_file_cache& operator*() const { return *cache_; }

 private:
  int fd_;
  image_file_cache* cache_ = nullptr;
};

std::string host_path(const char* name) {
  DWORD error = 0;
  return win32::HostPathOfName(name, &error);
}

// ---- streams of our own under libharu ----

// An image's bytes as libharu writes them out: its stream reads them from
// the buffer the image reader filled, which the stream owns, rather than
// from a copy in libharu's memory stream.
struct image_source {
  byte_buffer bytes;
  size_t position = 0;
};

HPDF_STATUS image_source_read(HPDF_Stream stream, HPDF_BYTE* buffer, HPDF_UINT* size) {
  auto* s = static_cast<image_source*>(stream->attr);
  const size_t n = std::min<size_t>(*size, s->bytes.size() - s->position);
  if (n > 0) std::memcpy(buffer, s->bytes.data() + s->position, n);
  s->position += n;
  const bool at_end = n < *size;
  *size = static_cast<HPDF_UINT>(n);
  return at_end ? HPDF_STREAM_EOF : HPDF_OK;
}

// As libharu's memory stream: from the end counts backwards.
HPDF_STATUS image_source_seek(HPDF_Stream stream, HPDF_INT pos, HPDF_WhenceMode mode) {
  auto* s = static_cast<image_source*>(stream->attr);
  const int64_t size = static_cast<int64_t>(s->bytes.size());
  const int64_t target = mode == HPDF_SEEK_CUR   ? static_cast<int64_t>(s->position) + pos
                         : mode == HPDF_SEEK_END ? size - pos
                                                 : pos;
  if (target < 0 || target > size) return HPDF_SetError(stream->error, HPDF_STREAM_EOF, 0);
  s->position = static_cast<size_t>(target);
  return HPDF_OK;
}

HPDF_INT32 image_source_tell(HPDF_Stream stream) {
  return static_cast<HPDF_INT32>(static_cast<image_source*>(stream->attr)->position);
}

HPDF_UINT32 image_source_size(HPDF_Stream stream) {
  return static_cast<HPDF_UINT32>(static_cast<image_source*>(stream->attr)->bytes.size());
}

void image_source_free(HPDF_Stream stream) {
  delete static_cast<image_source*>(stream->attr);
  stream->attr = nullptr;
}

HPDF_STATUS document_file_write(HPDF_Stream stream, const HPDF_BYTE* data, HPDF_UINT size) {
  auto* f = static_cast<document_file*>(stream->attr);
  if (f->write(data, size)) return HPDF_OK;
  return HPDF_SetError(stream->error, HPDF_FILE_IO_ERROR, static_cast<HPDF_STATUS>(f->error()));
}


// An image XObject whose stream holds `data`'s bytes as they are (taken
// from `data`), with the filter that decodes them.
HPDF_Image make_image(PDF* p, image_data& data) {
  HPDF_Dict image = HPDF_DictStream_New(p->doc->mmgr, p->doc->xref);
  if (!image) return nullptr;
  image->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
  HPDF_Dict_AddName(image, "Type", "XObject");
  HPDF_Dict_AddName(image, "Subtype", "Image");
  HPDF_Dict_AddNumber(image, "Width", static_cast<HPDF_INT32>(data.width));
  HPDF_Dict_AddNumber(image, "Height", static_cast<HPDF_INT32>(data.height));
  HPDF_Dict_AddNumber(image, "BitsPerComponent", static_cast<HPDF_INT32>(data.bits));
  const char* space = data.colors == image_colors::gray  ? "DeviceGray"
                      : data.colors == image_colors::rgb ? "DeviceRGB"
                                                         : "DeviceCMYK";
  HPDF_Dict_AddName(image, "ColorSpace", space);
  switch (data.coding) {
    case image_coding::dct:
      image->filter = HPDF_STREAM_FILTER_DCT_DECODE;
      if (data.invert_cmyk) {
        HPDF_Array decode = HPDF_Array_New(p->doc->mmgr);
        for (int i = 0; i < 4; ++i) {
          HPDF_Array_AddNumber(decode, 1);
          HPDF_Array_AddNumber(decode, 0);
        }
        HPDF_Dict_Add(image, "Decode", decode);
      }
      break;
    case image_coding::g4: {
      image->filter = HPDF_STREAM_FILTER_CCITT_DECODE;
      HPDF_Dict params = HPDF_Dict_New(p->doc->mmgr);
      HPDF_Dict_AddNumber(params, "K", -1);
      HPDF_Dict_AddNumber(params, "Columns", static_cast<HPDF_INT32>(data.width));
      HPDF_Dict_AddNumber(params, "Rows", static_cast<HPDF_INT32>(data.height));
      HPDF_Dict_AddBoolean(params, "BlackIs1", data.black_is_1 ? HPDF_TRUE : HPDF_FALSE);
      // Added as an entry at once (an array beside the filter array) rather
      // than left to libharu's writing (filterParams), so that it goes with
      // the image when a document is dropped without being written.
      HPDF_Array decode_parameters = HPDF_Array_New(p->doc->mmgr);
      HPDF_Array_Add(decode_parameters, params);
      HPDF_Dict_Add(image, "DecodeParms", decode_parameters);
      break;
    }
    case image_coding::raw: image->filter = HPDF_STREAM_FILTER_FLATE_DECODE; break;
  }
  auto* source = new (std::nothrow) image_source{std::move(data.bytes)};
  HPDF_Stream stream = source ? HPDF_CallbackReader_New(p->doc->mmgr, image_source_read, image_source_seek,
                                                        image_source_tell, image_source_size, source)
                              : nullptr;
  if (!stream) {
    delete source;
    return nullptr;
  }
  stream->free_fn = image_source_free;
  HPDF_Stream_Free(image->stream);
  image->stream = stream;
  return image;
}

bool is_standard_font(const std::string& name) {
  for (const char* f : kStandardFonts)
    if (name == f) return true;
  return false;
}

const char* truetype_path(const std::string& name) {
  for (const truetype_file& f : kTrueTypeFonts)
    if (name == f.name) return f.path;
  return nullptr;
}

// Code units of UTF-16 text of `len` bytes as UTF-8; unpaired surrogates
// become U+FFFD.
std::string utf8_of_utf16(const char* text, int len, bool* valid) {
  std::string out;
  if (valid) *valid = text && len >= 0 && len % 2 == 0;
  if (!text || len <= 0) return out;
  const size_t n = static_cast<size_t>(len) / 2;
  std::vector<char16_t> units(n);
  std::memcpy(units.data(), text, n * 2);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The bytes libharu gets for text of a *2 call in the current font: UTF-8
// for a Unicode font, else the bytes as they are.
std::string text_bytes(const font_record& font, const char* text, int len) {
  if (!text || len <= 0) return {};
  if (font.unicode) return utf8_of_utf16(text, len);
  return std::string(text, static_cast<size_t>(len));
}

// Width in points of text in a font at a size, from the font's metrics
// (character spacing not included).
double text_width(PDF* p, const font_record& font, const std::string& bytes, double size) {
  if (bytes.empty()) return 0;
  const HPDF_TextWidth tw =
      HPDF_Font_TextWidth(font.font, reinterpret_cast<const HPDF_BYTE*>(bytes.data()), static_cast<HPDF_UINT>(bytes.size()));
  if (p->haru_error) return 0;
  return tw.width * size / 1000.0;
}

// Writes text at the text position, which then moves to the text's end.
void show_bytes(PDF* p, call_scope& c, const std::string& bytes) {
  if (p->font < 0) {
    c.fail(PDF_RuntimeError, "no font has been set");
    return;
  }
  const font_record& font = p->fonts[static_cast<size_t>(p->font)];
  if (bytes.empty()) return;
  HPDF_Page_BeginText(p->page);
  HPDF_Page_SetFontAndSize(p->page, font.font, static_cast<HPDF_REAL>(p->font_size));
  HPDF_Page_SetTextRenderingMode(p->page, static_cast<HPDF_TextRenderingMode>(p->text_rendering));
  HPDF_Page_SetCharSpace(p->page, static_cast<HPDF_REAL>(p->char_spacing));
  HPDF_Page_TextOut(p->page, static_cast<HPDF_REAL>(p->text_x), static_cast<HPDF_REAL>(p->text_y), bytes.c_str());
  HPDF_Page_EndText(p->page);
  if (!haru_ok(p, "text")) return;
  const HPDF_TextWidth tw =
      HPDF_Font_TextWidth(font.font, reinterpret_cast<const HPDF_BYTE*>(bytes.data()), static_cast<HPDF_UINT>(bytes.size()));
  if (!haru_ok(p, "text width")) return;
  p->text_x += tw.width * p->font_size / 1000.0 + p->char_spacing * tw.numchars;
}

void next_line(PDF* p) {
  p->text_x = p->line_x;
  p->text_y -= std::min(p->font_size, kMaxLeading);
}

// Ends a document's libharu object and forgets what belonged to it. A document not written
// leaves its name as it was: only the new file beside it goes.
void drop_document(PDF* p) {
  p->file.reset();
  // libharu frees only the page's current graphics state: states still
  // saved on an open page are restored first so that none is lost.
  if (p->doc && p->page)
    for (; p->save_depth > 0; --p->save_depth) HPDF_Page_GRestore(p->page);
  if (p->doc) HPDF_Free(p->doc);
  p->doc = nullptr;
  p->document = false;
  p->page = p->last_page = nullptr;
  p->images.clear();
  p->image_file.reset();
  p->fonts.clear();
  p->truetype_loaded.clear();
  p->utf_encodings = false;
  p->font = -1;
  p->font_size = 0;
  p->text_x = p->text_y = p->line_x = 0;
  p->text_rendering = 0;
  p->char_spacing = 0;
  p->save_depth = 0;
  p->bookmarks.clear();
  p->bookmark_depth.clear();
}

}  // namespace

extern "C" {

void PDF_boot(void) {}
void PDF_shutdown(void) {}

PDF* PDF_new2(PDF_errorproc errorhandler, PDF_allocproc, PDF_reallocproc, PDF_freeproc, void* opaque) {
  call_scope c(nullptr, "PDF_new2", "");
  PDF* p = new (std::nothrow) PDF_s;
  if (!p) return nullptr;
  p->handler = errorhandler;
  p->opaque = opaque;
  c.result(p ? "object" : "null");
  return p;
}

void* PDF_get_opaque(PDF* p) { return p ? p->opaque : nullptr; }

void PDF_delete(PDF* p) {
  call_scope c(nullptr, "PDF_delete", "");
  if (!p) return;
  drop_document(p);
  delete p;
}

int PDF_begin_document(PDF* p, const char* filename, int len, const char* optlist) {
  call_scope c(p, "PDF_begin_document", args(filename, len, optlist));
  if (!c.enter()) return c.result(-1);
  if (p->document) {
    c.fail(PDF_RuntimeError, "a document has already been begun");
    return c.result(-1);
  }
  if (!parse_option_list(optlist ? optlist : "")) {
    c.fail(PDF_SyntaxError, "the option list is malformed");
    return c.result(-1);
  }
  if (len != 0) {
    c.fail(PDF_ValueError, "only terminated file names are accepted");
    return c.result(-1);
  }
  const std::string host = host_path(filename);
  if (host.empty()) return c.result(-1);
  // The name must take a file now (a read-only file, a folder that takes no new file, fail
  // the call), but nothing at the name changes until the document is written whole.
  std::unique_ptr<document_file> file(new (std::nothrow) document_file(host));
  if (!file) {
    c.fail(PDF_MemoryError, "no memory for the document");
    return c.result(-1);
  }
  if (!file->opened()) {
    errno = file->error();
    return c.result(-1);
  }
  p->file = std::move(file);
  p->doc = HPDF_New(haru_error_callback, p);
  if (!p->doc) {
    drop_document(p);
    c.fail(PDF_MemoryError, "no memory for the document");
    return c.result(-1);
  }
  HPDF_SetCompressionMode(p->doc, HPDF_COMP_ALL);
  HPDF_SetInfoAttr(p->doc, HPDF_INFO_PRODUCER, "pdflib.dll");
  if (!haru_ok(p, "document")) {
    drop_document(p);
    return c.result(-1);
  }
  p->document = true;
  return c.result(1);
}

void PDF_end_document(PDF* p, const char* optlist) {
  call_scope c(p, "PDF_end_document", args(optlist));
  if (!c.enter() || !need_document(p, c)) return;
  if (p->page) {
    c.fail(PDF_RuntimeError, "a page is still open");
    return;
  }
  if (!p->doc->page_list || p->doc->page_list->count == 0) {
    c.fail(PDF_RuntimeError, "the document has no pages");
    return;
  }
  if (!parse_option_list(optlist ? optlist : "")) {
    c.fail(PDF_SyntaxError, "the option list is malformed");
    return;
  }
  // Page contents too short for deflate to shrink are written as they are:
  // each compressed stream costs a compressor's set-up and memory (taken
  // and given back for every page), more than the few bytes it could save.
  for (HPDF_UINT i = 0; p->doc->page_list && i < p->doc->page_list->count; ++i) {
    const auto page = static_cast<HPDF_Page>(HPDF_List_ItemAt(p->doc->page_list, i));
    const auto attr = page ? static_cast<HPDF_PageAttr>(page->attr) : nullptr;
    if (attr && attr->contents && attr->contents->stream && attr->contents->stream->size < kDeflatedContentSize)
      attr->contents->filter = HPDF_STREAM_FILTER_NONE;
  }
  // libharu writes the document into the stream set as the document's own
  // (freed with the document), here the file.
  document_file* file = p->file.get();
  if (!file || !file->opened()) {
    p->haru_error = HPDF_FILE_OPEN_ERROR;
    p->haru_detail = file ? static_cast<HPDF_STATUS>(file->error()) : 0;
    haru_ok(p, "writing the document");
    return;
  }
  HPDF_Stream stream = HPDF_CallbackWriter_New(p->doc->mmgr, document_file_write, file);
  if (!stream) {
    if (!p->haru_error) p->haru_error = HPDF_FAILD_TO_ALLOC_MEM;
    haru_ok(p, "writing the document");
    return;
  }
  stream->free_fn = nullptr;  // the file belongs to the PDF object
  if (p->doc->stream) HPDF_Stream_Free(p->doc->stream);
  p->doc->stream = stream;
  HPDF_STATUS saved = HPDF_SaveToStream(p->doc);
  if (saved == HPDF_OK && !p->haru_error && !file->finish()) {
    saved = HPDF_FILE_IO_ERROR;
    p->haru_detail = static_cast<HPDF_STATUS>(file->error());
  }
  if (saved != HPDF_OK || p->haru_error) {
    file->discard();
    p->haru_error = p->haru_error ? p->haru_error : saved;
    haru_ok(p, "writing the document");
    return;
  }
  drop_document(p);
}

void PDF_set_info(PDF* p, const char* key, const char* value) {
  call_scope c(p, "PDF_set_info", args(key, value));
  if (!c.enter() || !need_document(p, c)) return;
  if (!key || !*key || std::strlen(key) > kMaxInfoKey || !value) {
    c.fail(PDF_ValueError, "the information key or value is not usable");
    return;
  }
  const std::string k = key;
  HPDF_InfoType known = HPDF_INFO_TITLE;
  bool is_known = true;
  if (k == "Title") known = HPDF_INFO_TITLE;
  else if (k == "Author") known = HPDF_INFO_AUTHOR;
  else if (k == "Creator") known = HPDF_INFO_CREATOR;
  else if (k == "Subject") known = HPDF_INFO_SUBJECT;
  else if (k == "Keywords") known = HPDF_INFO_KEYWORDS;
  else if (k == "Producer") known = HPDF_INFO_PRODUCER;
  else is_known = false;
  if (is_known) {
    HPDF_SetInfoAttr(p->doc, known, value);
  } else {
    // Any other key goes into the information dictionary. libharu escapes
    // the delimiters of a name but writes blanks, control and non-ASCII
    // characters as they are, which would break the name: those become '_'.
    std::string name = k;
    for (char& ch : name)
      if (static_cast<unsigned char>(ch) <= 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ch = '_';
    HPDF_String text = HPDF_String_New(p->doc->mmgr, value, nullptr);
    if (text) HPDF_Dict_Add(p->doc->info, name.c_str(), text);
  }
  haru_ok(p, "document information");
}

void PDF_set_parameter(PDF* p, const char* key, const char* value) {
  call_scope c(p, "PDF_set_parameter", args(key, value));
  if (!c.enter()) return;
  // Parameters are accepted and have no effect ("fontwarning" among them:
  // a font that cannot be loaded always gives -1).
  if (!key || !value) c.fail(PDF_ValueError, "a parameter needs a key and a value");
}

void PDF_begin_page_ext(PDF* p, double width, double height, const char* optlist) {
  call_scope c(p, "PDF_begin_page_ext", args(width, height, optlist));
  if (!c.enter() || !need_document(p, c) || !need_finite({width, height}, c)) return;
  if (p->page) {
    c.fail(PDF_RuntimeError, "a page is already open");
    return;
  }
  HPDF_Page page = HPDF_AddPage(p->doc);
  if (page) {
    HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(clamp(width, kMinPageSize, kMaxPageSize)));
    HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(clamp(height, kMinPageSize, kMaxPageSize)));
  }
  if (!page || !haru_ok(p, "page")) return;
  p->page = p->last_page = page;
  p->save_depth = 0;
  p->text_x = p->text_y = p->line_x = 0;
}

void PDF_end_page_ext(PDF* p, const char* optlist) {
  call_scope c(p, "PDF_end_page_ext", args(optlist));
  if (!c.enter() || !need_page(p, c)) return;
  // Graphics states still saved are closed so that the page stays balanced.
  while (p->save_depth > 0) {
    HPDF_Page_GRestore(p->page);
    --p->save_depth;
  }
  p->page = nullptr;
  haru_ok(p, "page end");
}

int PDF_open_image_file(PDF* p, const char* imagetype, const char* filename, const char* stringparam, int intparam) {
  call_scope c(p, "PDF_open_image_file", args(imagetype, filename, stringparam, intparam));
  if (!c.enter()) return c.result(-1);
  if (!need_document(p, c)) return c.result(-1);
  const std::string type = imagetype ? imagetype : "";
  const bool by_page = stringparam && std::strcmp(stringparam, "page") == 0;
  const int page = by_page ? intparam : 1;
  const image_file_in_call in_call(p, host_path(filename));
  image_file_cache& file = *in_call;
  image_data data;
  bool read = false;
  if (type == "tiff") read = file.tiff_file().read(page, data);
  else if (type == "jpeg") read = page == 1 && read_jpeg(file.bytes(), data);
  else if (type == "gif") read = page == 1 && read_gif(file.bytes(), data);
  else if (type == "auto")
    read = read_tiff(file.bytes(), page, data) || (page == 1 && (read_jpeg(file.bytes(), data) || read_gif(file.bytes(), data)));
  if (!read) return c.result(-1);
  HPDF_Image image = make_image(p, data);
  if (!image || !haru_ok(p, "image")) return c.result(-1);
  const int handle = p->next_image++;
  p->images[handle] = image_record{image, data.width, data.height, data.resx, data.resy};
  return c.result(handle);
}

void PDF_close_image(PDF* p, int image) {
  call_scope c(p, "PDF_close_image", args(image));
  if (!c.enter() || !need_document(p, c)) return;
  // The image's object stays in the document; only the handle goes.
  if (p->images.erase(image) == 0) c.fail(PDF_IndexError, "no such image handle");
}

double PDF_get_value(PDF* p, const char* key, double modifier) {
  call_scope c(p, "PDF_get_value", args(key, modifier));
  if (!c.enter()) return c.result(-1.0);
  const std::string k = key ? key : "";
  if (k == "imagewidth" || k == "imageheight" || k == "resx" || k == "resy") {
    const auto found = std::isfinite(modifier) ? p->images.find(static_cast<int>(modifier)) : p->images.end();
    if (!need_document(p, c)) return c.result(-1.0);
    if (found == p->images.end()) {
      c.fail(PDF_IndexError, "no such image handle");
      return c.result(-1.0);
    }
    const image_record& r = found->second;
    if (k == "imagewidth") return c.result(static_cast<double>(r.width));
    if (k == "imageheight") return c.result(static_cast<double>(r.height));
    return c.result(k == "resx" ? r.resx : r.resy);
  }
  if (k == "textrendering") return c.result(static_cast<double>(p->text_rendering));
  if (k == "charspacing") return c.result(p->char_spacing);
  c.fail(PDF_ValueError, "unknown value key");
  return c.result(-1.0);
}

void PDF_set_value(PDF* p, const char* key, double value) {
  call_scope c(p, "PDF_set_value", args(key, value));
  if (!c.enter() || !need_finite({value}, c)) return;
  const std::string k = key ? key : "";
  if (k == "textrendering") {
    if (value < 0 || value > 7 || value != std::floor(value)) {
      c.fail(PDF_ValueError, "text rendering mode outside 0 to 7");
      return;
    }
    p->text_rendering = static_cast<int>(value);
  } else if (k == "charspacing") {
    p->char_spacing = clamp(value, kMinCharSpacing, kMaxCharSpacing);
  } else {
    c.fail(PDF_ValueError, "unknown value key");
  }
}

void PDF_save(PDF* p) {
  call_scope c(p, "PDF_save", "");
  if (!c.enter() || !need_page(p, c)) return;
  if (p->save_depth >= kMaxSaveNesting) {
    c.fail(PDF_RuntimeError, "graphics states nested too deeply");
    return;
  }
  HPDF_Page_GSave(p->page);
  if (haru_ok(p, "save")) ++p->save_depth;
}

void PDF_restore(PDF* p) {
  call_scope c(p, "PDF_restore", "");
  if (!c.enter() || !need_page(p, c)) return;
  if (p->save_depth <= 0) {
    c.fail(PDF_RuntimeError, "no saved graphics state");
    return;
  }
  HPDF_Page_GRestore(p->page);
  if (haru_ok(p, "restore")) --p->save_depth;
}

void PDF_scale(PDF* p, double sx, double sy) {
  call_scope c(p, "PDF_scale", args(sx, sy));
  if (!c.enter() || !need_page(p, c) || !need_finite({sx, sy}, c)) return;
  if (sx == 0 || sy == 0) {
    c.fail(PDF_ValueError, "a scale factor of 0");
    return;
  }
  HPDF_Page_Concat(p->page, static_cast<HPDF_REAL>(sx), 0, 0, static_cast<HPDF_REAL>(sy), 0, 0);
  haru_ok(p, "scale");
}

void PDF_translate(PDF* p, double tx, double ty) {
  call_scope c(p, "PDF_translate", args(tx, ty));
  if (!c.enter() || !need_page(p, c) || !need_finite({tx, ty}, c)) return;
  HPDF_Page_Concat(p->page, 1, 0, 0, 1, static_cast<HPDF_REAL>(tx), static_cast<HPDF_REAL>(ty));
  haru_ok(p, "translate");
}

void PDF_rotate(PDF* p, double phi) {
  call_scope c(p, "PDF_rotate", args(phi));
  if (!c.enter() || !need_page(p, c) || !need_finite({phi}, c)) return;
  // Quarter turns are exact; other angles go through sine and cosine.
  double turns = std::fmod(phi, 360.0);
  if (turns < 0) turns += 360.0;
  double cs = std::cos(phi * M_PI / 180.0), sn = std::sin(phi * M_PI / 180.0);
  if (turns == 0) cs = 1, sn = 0;
  else if (turns == 90) cs = 0, sn = 1;
  else if (turns == 180) cs = -1, sn = 0;
  else if (turns == 270) cs = 0, sn = -1;
  HPDF_Page_Concat(p->page, static_cast<HPDF_REAL>(cs), static_cast<HPDF_REAL>(sn), static_cast<HPDF_REAL>(-sn),
                   static_cast<HPDF_REAL>(cs), 0, 0);
  haru_ok(p, "rotate");
}

void PDF_place_image(PDF* p, int image, double x, double y, double scale) {
  call_scope c(p, "PDF_place_image", args(image, x, y, scale));
  if (!c.enter() || !need_page(p, c) || !need_finite({x, y, scale}, c)) return;
  const auto found = p->images.find(image);
  if (found == p->images.end()) {
    c.fail(PDF_IndexError, "no such image handle");
    return;
  }
  if (scale == 0) {
    c.fail(PDF_ValueError, "a scale factor of 0");
    return;
  }
  const image_record& r = found->second;
  HPDF_Page_DrawImage(p->page, r.image, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(y),
                      static_cast<HPDF_REAL>(r.width * scale), static_cast<HPDF_REAL>(r.height * scale));
  haru_ok(p, "image placement");
}

int PDF_load_font(PDF* p, const char* fontname, int len, const char* encoding, const char* optlist) {
  call_scope c(p, "PDF_load_font", args(fontname, len, encoding, optlist));
  if (!c.enter()) return c.result(-1);
  if (!need_document(p, c)) return c.result(-1);
  option_list options;
  if (!parse_option_list(optlist ? optlist : "", &options)) {
    c.fail(PDF_SyntaxError, "the option list is malformed");
    return c.result(-1);
  }
  const std::string embedding = options.value("embedding");
  if (!(embedding.empty() || embedding == "true" || embedding == "false")) {
    c.fail(PDF_ValueError, "embedding is neither true nor false");
    return c.result(-1);
  }
  const bool embed = embedding == "true";
  const std::string name = fontname ? std::string(fontname, len > 0 ? strnlen(fontname, static_cast<size_t>(len))
                                                                    : std::strlen(fontname))
                                    : std::string();
  const std::string enc = encoding ? encoding : "";
  if (enc != "winansi" && enc != "unicode") return c.result(-1);
  const bool unicode = enc == "unicode";
  font_record record;
  record.unicode = unicode;
  if (is_standard_font(name)) {
    if (embed || unicode) return c.result(-1);  // no font file to embed; no Unicode in these fonts
    const bool symbolic = name == "Symbol" || name == "ZapfDingbats";
    record.font = HPDF_GetFont(p->doc, name.c_str(), symbolic ? nullptr : "WinAnsiEncoding");
  } else if (const char* path = truetype_path(name)) {
    auto loaded = p->truetype_loaded.find(path);
    if (loaded == p->truetype_loaded.end()) {
      const char* internal = HPDF_LoadTTFontFromFile(p->doc, path, embed ? HPDF_TRUE : HPDF_FALSE);
      if (!internal) {
        // A missing font file is a font that cannot be loaded, not a fatal error.
        HPDF_ResetError(p->doc);
        p->haru_error = p->haru_detail = 0;
        return c.result(-1);
      }
      loaded = p->truetype_loaded.emplace(path, internal).first;
    }
    if (unicode && !p->utf_encodings) {
      HPDF_UseUTFEncodings(p->doc);
      p->utf_encodings = true;
    }
    record.font = HPDF_GetFont(p->doc, loaded->second.c_str(), unicode ? "UTF-8" : "WinAnsiEncoding");
  } else {
    return c.result(-1);
  }
  if (!record.font || !haru_ok(p, "font")) return c.result(-1);
  p->fonts.push_back(record);
  return c.result(static_cast<int>(p->fonts.size() - 1));
}

void PDF_setfont(PDF* p, int font, double fontsize) {
  call_scope c(p, "PDF_setfont", args(font, fontsize));
  if (!c.enter() || !need_page(p, c) || !need_finite({fontsize}, c) || !need_font(p, font, c)) return;
  if (fontsize <= 0) {
    c.fail(PDF_ValueError, "a font size of 0 or less");
    return;
  }
  p->font = font;
  p->font_size = std::min(fontsize, kMaxFontSize);
}

void PDF_set_text_pos(PDF* p, double x, double y) {
  call_scope c(p, "PDF_set_text_pos", args(x, y));
  if (!c.enter() || !need_page(p, c) || !need_finite({x, y}, c)) return;
  p->text_x = p->line_x = x;
  p->text_y = y;
}

void PDF_show(PDF* p, const char* text) {
  call_scope c(p, "PDF_show", args(text));
  if (!c.enter() || !need_page(p, c)) return;
  show_bytes(p, c, text ? text : "");
}

void PDF_show2(PDF* p, const char* text, int len) {
  call_scope c(p, "PDF_show2", args(utf8_of_utf16(text, len).c_str(), len));
  if (!c.enter() || !need_page(p, c)) return;
  if (p->font < 0) {
    c.fail(PDF_RuntimeError, "no font has been set");
    return;
  }
  show_bytes(p, c, text_bytes(p->fonts[static_cast<size_t>(p->font)], text, len));
}

void PDF_continue_text(PDF* p, const char* text) {
  call_scope c(p, "PDF_continue_text", args(text));
  if (!c.enter() || !need_page(p, c)) return;
  next_line(p);
  show_bytes(p, c, text ? text : "");
}

void PDF_continue_text2(PDF* p, const char* text, int len) {
  call_scope c(p, "PDF_continue_text2", args(utf8_of_utf16(text, len).c_str(), len));
  if (!c.enter() || !need_page(p, c)) return;
  if (p->font < 0) {
    c.fail(PDF_RuntimeError, "no font has been set");
    return;
  }
  next_line(p);
  show_bytes(p, c, text_bytes(p->fonts[static_cast<size_t>(p->font)], text, len));
}

double PDF_stringwidth(PDF* p, const char* text, int font, double fontsize) {
  call_scope c(p, "PDF_stringwidth", args(text, font, fontsize));
  if (!c.enter() || !need_document(p, c) || !need_finite({fontsize}, c)) return c.result(-1.0);
  const font_record* f = need_font(p, font, c);
  if (!f) return c.result(-1.0);
  const double width = text_width(p, *f, text ? text : "", clamp(fontsize, 0, kMaxFontSize));
  if (!haru_ok(p, "string width")) return c.result(-1.0);
  return c.result(width);
}

double PDF_stringwidth2(PDF* p, const char* text, int len, int font, double fontsize) {
  call_scope c(p, "PDF_stringwidth2", args(utf8_of_utf16(text, len).c_str(), len, font, fontsize));
  if (!c.enter() || !need_document(p, c) || !need_finite({fontsize}, c)) return c.result(-1.0);
  const font_record* f = need_font(p, font, c);
  if (!f) return c.result(-1.0);
  const double width = text_width(p, *f, text_bytes(*f, text, len), clamp(fontsize, 0, kMaxFontSize));
  if (!haru_ok(p, "string width")) return c.result(-1.0);
  return c.result(width);
}

int PDF_add_bookmark(PDF* p, const char* text, int parent, int open) {
  call_scope c(p, "PDF_add_bookmark", args(text, parent, open));
  if (!c.enter()) return c.result(0);
  if (!need_document(p, c)) return c.result(0);
  if (parent < 0 || static_cast<size_t>(parent) > p->bookmarks.size()) {
    c.fail(PDF_IndexError, "no such parent bookmark");
    return c.result(0);
  }
  const int depth = parent == 0 ? 1 : p->bookmark_depth[static_cast<size_t>(parent - 1)] + 1;
  if (depth > kMaxBookmarkNesting) {
    c.fail(PDF_RuntimeError, "bookmarks nested too deeply");
    return c.result(0);
  }
  HPDF_Outline outline = HPDF_CreateOutline(p->doc, parent == 0 ? nullptr : p->bookmarks[static_cast<size_t>(parent - 1)],
                                            text ? text : "", nullptr);
  if (outline) {
    HPDF_Outline_SetOpened(outline, open ? HPDF_TRUE : HPDF_FALSE);
    if (p->last_page) {
      HPDF_Destination destination = HPDF_Page_CreateDestination(p->last_page);
      if (destination) HPDF_Outline_SetDestination(outline, destination);
    }
  }
  if (!outline || !haru_ok(p, "bookmark")) return c.result(0);
  p->bookmarks.push_back(outline);
  p->bookmark_depth.push_back(depth);
  return c.result(static_cast<int>(p->bookmarks.size()));
}

void PDF_record_start(void) {
  recording_state& r = recording();
  std::lock_guard<std::mutex> guard(r.lock);
  r.on = true;
  r.log.clear();
  r.injected_call.clear();
  r.remaining = 0;
}

void PDF_record_stop(void) {
  recording_state& r = recording();
  std::lock_guard<std::mutex> guard(r.lock);
  r.on = false;
  r.injected_call.clear();
  r.remaining = 0;
}

const char* PDF_record_log(void) {
  recording_state& r = recording();
  std::lock_guard<std::mutex> guard(r.lock);
  r.snapshot = r.log;
  return r.snapshot.c_str();
}

void PDF_record_inject(const char* call, int occurrence, int action) {
  recording_state& r = recording();
  std::lock_guard<std::mutex> guard(r.lock);
  r.injected_call = call ? call : "";
  r.remaining = occurrence > 0 ? occurrence : 0;
  r.action = action;
}

}  // extern "C"
