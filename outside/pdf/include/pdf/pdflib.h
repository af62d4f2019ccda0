// The outside PDF library "pdflib.dll": the calls a PDF-writing component
// makes, over libharu. One PDF object writes one document at a time.
//
// File names are Windows paths resolved through the machine's drive map
// ("/..." host paths are used as they are). PDF_begin_document checks at
// once that the file can be written (-1 when not), creating it when it does
// not exist but leaving an existing file's contents alone; PDF_end_document
// writes the whole document into it. A document dropped unwritten (deleted
// before its end, or after a fatal error) removes a file it created and
// leaves an existing one as it was. A document without pages is an error:
// PDF_end_document refuses it as a fatal error.
//
// Errors. A call used out of place (no document, no page, an unknown image or
// font handle, a number that is not finite, an out-of-range value below) is a
// fatal error: the error handler given to PDF_new2 receives the object, a
// type other than PDF_NonfatalError and a message, after libharu has
// returned, so the handler may throw a C++ exception (nothing of libharu is
// unwound). When the handler returns instead, the call returns its failure
// value and the object accepts nothing but PDF_delete and PDF_get_opaque
// afterwards (every later call raises the fatal error again). Warnings
// (type PDF_NonfatalError) never stop a call. Failures that a caller expects
// (an image file that cannot be read, a font that cannot be loaded, a file
// that cannot be written) return -1 and raise nothing.
//
// PDF_set_info takes any key of up to 127 characters; in a key other than
// the standard ones, blanks, control and non-ASCII characters become '_'.
//
// Option lists are brace-aware "key=value" lists. PDF_begin_document
// parses its list ("linearize", "inmemory", "tempdirname") and ignores the
// options: the document is always written at its end, without linearizing.
// PDF_load_font reads "embedding" (true or false) only.
//
// Limits of libharu, applied as clamps:
//   page width and height: 3 to 14400 points;
//   font size: above 0 up to 600 (larger sizes become 600; 0 or less is fatal);
//   leading (the font size, used by PDF_continue_text): at most 300;
//   "charspacing": -30 to 300;
//   "textrendering": 0 to 7 (other values are fatal);
//   PDF_save nesting: 27 levels (a deeper PDF_save is fatal, as is
//   PDF_restore without PDF_save);
//   bookmark nesting: 32 levels (a deeper bookmark is fatal).
//
// Images: "jpeg" files are carried as their own bytes (DCTDecode); a "tiff"
// page that is Group 4 in one strip is carried as its raw strip
// (CCITTFaxDecode, K -1, BlackIs1 from the photometric interpretation, a
// fill order of 2 bit-reversed); every other TIFF page and "gif" files are
// decoded and written without loss (Flate). "resx" and "resy" are the
// file's resolution in dots per inch, 0 when it gives none. PDF_place_image
// draws one image pixel per unit of the current coordinate system, times
// its scale.
//
// Fonts: the 14 standard font names are libharu's built-in fonts (embedding
// them gives -1; encoding "winansi" only). Other names come from the table
// of installed TrueType files below and may be embedded; they take
// "winansi" or "unicode" (then the text goes in as UTF-16 through the *2
// calls). Narrow text is in the ANSI code page (Windows-1252).
//   "DejaVuSans", "DejaVuSans-Bold", "DejaVuSansMono", "DejaVuSansMono-Bold",
//   "DejaVuSerif", "DejaVuSerif-Bold" in /usr/share/fonts/truetype/dejavu.
#pragma once

#include <cstddef>

// The entry points are the library's exports.
#pragma GCC visibility push(default)
extern "C" {

typedef struct PDF_s PDF;

// Error types given to the error handler.
enum {
  PDF_MemoryError = 1,
  PDF_IOError = 2,
  PDF_RuntimeError = 3,
  PDF_IndexError = 4,
  PDF_TypeError = 5,
  PDF_DivisionByZero = 6,
  PDF_OverflowError = 7,
  PDF_SyntaxError = 8,
  PDF_ValueError = 9,
  PDF_SystemError = 10,
  PDF_NonfatalError = 11,
  PDF_UnknownError = 12,
};

typedef void (*PDF_errorproc)(PDF* p, int type, const char* message);
typedef void* (*PDF_allocproc)(PDF* p, size_t size, const char* caller);
typedef void* (*PDF_reallocproc)(PDF* p, void* mem, size_t size, const char* caller);
typedef void (*PDF_freeproc)(PDF* p, void* mem);

void PDF_boot(void);
void PDF_shutdown(void);
// The memory procedures are not used (pass null). Null on failure.
PDF* PDF_new2(PDF_errorproc errorhandler, PDF_allocproc allocproc, PDF_reallocproc reallocproc,
              PDF_freeproc freeproc, void* opaque);
void* PDF_get_opaque(PDF* p);
void PDF_delete(PDF* p);

int PDF_begin_document(PDF* p, const char* filename, int len, const char* optlist);
void PDF_end_document(PDF* p, const char* optlist);
void PDF_set_info(PDF* p, const char* key, const char* value);
void PDF_set_parameter(PDF* p, const char* key, const char* value);
void PDF_begin_page_ext(PDF* p, double width, double height, const char* optlist);
void PDF_end_page_ext(PDF* p, const char* optlist);

// `imagetype` "tiff", "jpeg" or "gif" ("auto" detects); `stringparam`
// "page" selects TIFF page `intparam` (1 = first), else page 1.
int PDF_open_image_file(PDF* p, const char* imagetype, const char* filename, const char* stringparam,
                        int intparam);
void PDF_close_image(PDF* p, int image);
// "imagewidth", "imageheight" (pixels), "resx", "resy" of image `modifier`.
double PDF_get_value(PDF* p, const char* key, double modifier);
// "textrendering" or "charspacing".
void PDF_set_value(PDF* p, const char* key, double value);

void PDF_save(PDF* p);
void PDF_restore(PDF* p);
void PDF_scale(PDF* p, double sx, double sy);
void PDF_translate(PDF* p, double tx, double ty);
void PDF_rotate(PDF* p, double phi);
void PDF_place_image(PDF* p, int image, double x, double y, double scale);

// `len` 0 (a terminated name). `encoding` "winansi" or "unicode".
int PDF_load_font(PDF* p, const char* fontname, int len, const char* encoding, const char* optlist);
void PDF_setfont(PDF* p, int font, double fontsize);
void PDF_set_text_pos(PDF* p, double x, double y);
void PDF_show(PDF* p, const char* text);
// UTF-16 text (native byte order) of `len` bytes.
void PDF_show2(PDF* p, const char* text, int len);
// Moves down by the leading to the start of the next line, then writes.
void PDF_continue_text(PDF* p, const char* text);
void PDF_continue_text2(PDF* p, const char* text, int len);
double PDF_stringwidth(PDF* p, const char* text, int font, double fontsize);
double PDF_stringwidth2(PDF* p, const char* text, int len, int font, double fontsize);

// A bookmark to the current page (or the last page); `parent` 0 is the top
// level; `open` 1 shows its children. Its identifier, 0 on failure.
int PDF_add_bookmark(PDF* p, const char* text, int parent, int open);

// ---- The recording mode, for tests ----
// While on, every call above is logged, one line each:
//   name(arguments) = result      (arguments and results as %g, texts quoted)
// and a call may be made to fail: its `occurrence`-th call (1 = the next one)
// after the injection returns its failure value without doing anything
// (PDF_RECORD_FAIL), or calls the error handler with a warning (type 11) and
// then does its work (PDF_RECORD_WARN), or raises a fatal error of type
// PDF_RuntimeError (PDF_RECORD_FATAL). The log and injections are
// process-wide.
enum { PDF_RECORD_FAIL = 1, PDF_RECORD_WARN = 2, PDF_RECORD_FATAL = 3 };
void PDF_record_start(void);
void PDF_record_stop(void);
// The log since the start; the text stays valid until the next recording call.
const char* PDF_record_log(void);
void PDF_record_inject(const char* call, int occurrence, int action);
}
#pragma GCC visibility pop
