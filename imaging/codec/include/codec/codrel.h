// Codrel, the image codec library: the DIB model, image-type detection and
// the DIB operations. Exports are plain C functions. A DIB handle is a movable
// global memory block holding a packed bottom-up device-independent bitmap:
// a 40-byte BITMAPINFOHEADER, the colour table (2, 16 or 256 entries for 1, 4
// or 8 bits per pixel, none for 24), the pixel rows (each padded to a multiple
// of 4 bytes, bottom row first) and, in blocks made here, 16 spare bytes.
//
// Ownership: a handle returned by a constructor, decoder or transform is new
// and belongs to the caller, who frees it with GlobalFree. Codrel never frees
// a DIB it was given and releases every lock it takes before returning.
#pragma once

#include <cstdint>

#include "win32/globalmem.h"

// What a DIB's header says about its geometry, as every part of the library
// reads it. Seven 32-bit signed integers in this order.
struct DibInfoRecord {
  int32_t Width;
  int32_t BytesPerRow;  // ((BitsPerPixel * Width + 31) / 32) * 4
  int32_t Height;
  int32_t BitsPerPixel;
  int32_t DPIX;
  int32_t DPIY;
  int32_t BitsOffset;  // first pixel row, from the start of the block
};
static_assert(sizeof(DibInfoRecord) == 28);

// Image type codes (CodrelImageType and ImageInfo::ImageType); 0 = unknown.
constexpr int32_t QX_FILE_TIFF = 1;
constexpr int32_t QX_FILE_JPEG = 2;
constexpr int32_t QX_FILE_BMP = 3;
constexpr int32_t QX_FILE_CALS = 4;
constexpr int32_t QX_FILE_GIF = 5;
constexpr int32_t QX_FILE_PCX = 6;
constexpr int32_t QX_FILE_PNM = 7;
constexpr int32_t QX_FILE_JP2 = 8;
constexpr int32_t QX_FILE_CO_G4 = 9;

// Description of an image file. Seven 32-bit signed integers in this order.
struct ImageInfo {
  int32_t ImageType;    // QX_FILE_* code
  int32_t Width;        // pixels
  int32_t Height;       // pixels
  int32_t Compression;  // codrel::compression code; 0 for formats other than TIFF
  int32_t iColor;       // codrel::color code
  int32_t DPIX;
  int32_t DPIY;
};
static_assert(sizeof(ImageInfo) == 28);

namespace codrel {

// ImageInfo::Compression: the compression of a TIFF page.
namespace compression {
constexpr int32_t kUnknown = 0;            // any other TIFF Compression value
constexpr int32_t kNone = 1;               // 1, 32771
constexpr int32_t kCcittT4 = 2;            // 3
constexpr int32_t kCcittT6 = 3;            // 4
constexpr int32_t kCcittMh = 4;            // 2, Group3Options bit 0 clear
constexpr int32_t kCcittMh2d = 5;          // 2, Group3Options bit 0 set
constexpr int32_t kLzw = 6;                // 5
constexpr int32_t kPackBits = 7;           // 32773
constexpr int32_t kOldJpeg = 8;            // 6
constexpr int32_t kJpegOneSample = 9;      // 7, SamplesPerPixel 1
constexpr int32_t kJpegRgb = 10;           // 7, PhotometricInterpretation 2
constexpr int32_t kJpegOther = 11;         // 7, other PhotometricInterpretation
constexpr int32_t kSgiLog = 12;            // 34676, 34677
constexpr int32_t kThunderScan = 13;       // 32809
constexpr int32_t kDeflate = 14;           // 32946

// The code of a TIFF page from its Compression tag and the tags that refine
// it: Group3Options bit 0 for Compression 2 (not 3), SamplesPerPixel and then
// PhotometricInterpretation for Compression 7.
int32_t from_tiff_tags(uint32_t tiff_compression, uint32_t group3_options, uint32_t samples_per_pixel,
                       uint32_t photometric);

}  // namespace compression

// ImageInfo::iColor: the colour class of an image.
namespace color {
constexpr int32_t kUndetermined = 0;
constexpr int32_t kBilevel = 1;    // 1 bit per pixel
constexpr int32_t kFourBit = 2;    // 4 bits per pixel
constexpr int32_t kGray8 = 3;      // 8-bit gray
constexpr int32_t kMapped8 = 4;    // 8 bits per pixel with a colour map
constexpr int32_t kColor24 = 5;    // 24-bit colour
}  // namespace color

// Result code of the DIB exports: the DIB cannot be read.
constexpr int32_t kResultDibUnreadable = 22001;

// The largest DIB block Codrel makes or reads (1 GiB). Sizes that come from a
// header or a caller are computed in 64 bits and refused above this.
constexpr int64_t kMaxDibBytes = int64_t{1} << 30;

// Resolution conversions between dots per inch and the header's pixels per
// metre, in integer arithmetic (300 dpi <-> 11811, 72 <-> 2835, 204 <-> 8031).
// Results outside the 32-bit range are clamped to it.
int32_t dpi_to_ppm(int32_t dpi);
int32_t ppm_to_dpi(int32_t ppm);

// Bytes of one pixel row, padded to a multiple of 4, in 64 bits.
int64_t bytes_per_row(int64_t width, int64_t bits_per_pixel);

// CodrelDibInfo's reading of a DIB's header (core or info header of any size,
// colour table of biClrUsed entries or the depth's full table); the pixel rows
// must lie inside the block only when `rows_in_block` is set (a view DIB keeps
// run lists there instead).
int32_t dib_header_info(HGLOBAL dib, DibInfoRecord* info, bool rows_in_block);

}  // namespace codrel

extern "C" {

// A new white DIB (every pixel byte 0xFF) with the gray-ramp palette of its
// depth; bits per pixel 1, 4, 8 or 24, width and height above 0. A resolution
// of 0 or less in either direction makes both 100 dpi. Null on failure.
HGLOBAL CodrelMakeDib(int32_t width, int32_t height, int32_t bits_per_pixel, int32_t dpi_x,
                      int32_t dpi_y);

// Fills *info from the DIB's header: 0, or 22001 when info is null or the DIB
// cannot be read (no lock, a block smaller than its header, colour table or
// pixel rows, or sizes beyond 32 bits).
int32_t CodrelDibInfo(HGLOBAL dib, DibInfoRecord* info);

// A new handle holding a byte-for-byte copy of header, colour table and rows.
HGLOBAL CodrelCopyDib(HGLOBAL dib);

// A new DIB with every bit of the pixel rows inverted (padding included); the
// colour table is kept, so palette index i becomes 2^bits - 1 - i.
HGLOBAL CodrelInvertDib(HGLOBAL dib);

// A new DIB upside down; made with CodrelMakeDib, so it carries the standard
// palette of its depth rather than the source's. Null on failure.
HGLOBAL CodrelFlipDib(HGLOBAL dib);

// A new DIB mirrored left to right (column x to width - 1 - x), standard palette.
HGLOBAL CodrelMirrorDib(HGLOBAL dib);

// A new DIB holding the rectangle (pixels from the top-left corner), clipped
// to the image; standard palette. Null for a height or width below 2, a
// negative top or left, or a rectangle outside the image. 1-bit rows have the
// bits behind their last pixel set.
HGLOBAL CodrelCropDib(HGLOBAL dib, int32_t top, int32_t left, int32_t height, int32_t width);

// One page of an image file as a new DIB, or null. page_number is 1-based;
// ifd_offset, when not 0, selects a TIFF page by its directory's offset.
// Formats other than TIFF have only page 1.
HGLOBAL QxDecompImage(const char* path, int32_t page_number, int32_t ifd_offset);

// As QxDecompImage, but a bilevel page comes back as a view DIB (a result
// whose header says 1 bit per pixel is always one). *rotation_needed (may be
// null) receives the quarter turn, in CodrelRotateDib's codes, that a fax
// page's Orientation asks for and that was not applied; 0 otherwise.
HGLOBAL QxDecompViewImage(const char* path, int32_t page_number, int32_t ifd_offset, int32_t* rotation_needed);

// The number of pages of the image file: 0 when it is no recognised image, 1
// for every type but TIFF. For a TIFF file with `offsets`, *offsets receives a
// heap array (the caller frees it with free) of the pages' IFD offsets, entry
// 0 being 0; without `offsets` only the count is made.
int32_t CodrelGetNumPages(const char* path, int32_t** offsets);

// As CodrelGetNumPages, resuming a TIFF walk after the `start_page` offsets
// that *offsets already holds and stopping after `max_pages` pages; *complete
// is 0 when pages may follow, else 1. Other types give 1 and leave *offsets.
int32_t CodrelGetPartialNumPages(const char* path, int32_t start_page, int32_t max_pages, int32_t** offsets,
                                 int32_t* complete);

// Fills *info for the page (page_number and ifd_offset matter for TIFF only):
// 0, 22010 for a file that is no recognised image, 22011 when the format's
// information reader fails (TIFF, JPEG, GIF, CALS, "!Co"), 22012 for a null info.
int32_t CodrelGetImageInfo(const char* path, int32_t page_number, int32_t ifd_offset, ImageInfo* info);

// The type code of the image file at path, from its first 16 bytes; 0 when the
// file cannot be read. A Windows path resolves through the machine's drive
// map; a host path ("/...") is used as it is.
int32_t CodrelImageType(const char* path);

// --- TIFF directories, fax pages and view DIBs ---

// 0 when the directory at `offset` of the TIFF file at `path` reads and
// validates as a page (offset 0: the first page); 22015 when the file cannot
// be opened; 22016 otherwise.
int32_t CodrelCheckPageOffset(const char* path, int32_t offset);

// A new DIB rotated by quarter turns: 1 = 90 degrees clockwise, 2 = 180,
// 3 = 270 clockwise; null for any other rotation or an unreadable DIB. Header,
// palette and both resolutions are the source's.
HGLOBAL CodrelRotateDib(HGLOBAL dib, int32_t rotation);

// Decodes `data_length` bytes of Group 4 data, least significant bit first,
// of a page `width` x `height` into a new 1-bit DIB at `dpi`. The caller's
// buffer is left bit-reversed. Null on failure or when the data ends early.
HGLOBAL CodrelDecompDsData(uint8_t* data, int32_t data_length, int32_t width, int32_t height, int32_t dpi);

// The view DIB: header and palette of the 1-bit DIB, a table of int32 row
// offsets, then per row 16-bit runs alternating white and black, starting
// white; 0x8000 stands for 32768 pixels more of the same run. QxMakeViewDib
// sets the padding bits of its input's rows to 1. QxMakeDibFromViewDib reads
// each row up to the width; a DIB that is not 1-bit comes back as a copy.
HGLOBAL QxMakeViewDib(HGLOBAL dib);
HGLOBAL QxMakeDibFromViewDib(HGLOBAL view);

// --- Composition ---

// A new DIB with the first above the second (same depth and resolution, else
// null); the narrower image's rows are filled with 0xFF bytes to the right.
HGLOBAL CodrelCombineDib(HGLOBAL first, HGLOBAL second, HGLOBAL ignored);
// Draws the source onto the target with its top-left corner at (x, y),
// clipped; and_mode ANDs the pixel values (black stays black). A source of
// another depth or palette goes through its colours to the target's nearest
// palette entry. 0, 22001, or 22013 for a position at or beyond the target's
// width or height.
int32_t CodrelMergeDib(HGLOBAL target, HGLOBAL source, int32_t y, int32_t x, int32_t and_mode);
// A new DIB scaled by `factor` (sizes truncated), nearest source pixel, same
// depth and palette; both resolutions are the source's horizontal one.
HGLOBAL CodrelScaleDib(HGLOBAL dib, float factor);
// Fills {left, top, right, bottom} (right and bottom excluded) with a colour
// of three bytes: 0, 22001, 22019 (colour unsuited to the depth) or 22020.
int32_t CodrelSetDibRectangle(HGLOBAL dib, const int32_t* rect, const uint8_t* colour);
// Pastes the source into the target at (x, y), clipped: 0, 22001, 22012
// (position outside the target) or 22021 (depths differ).
int32_t CodrelCopyDibInDib(HGLOBAL target, HGLOBAL source, int32_t x, int32_t y);

// --- Writing ---

// Writes the DIB to `path` in compression type 0-10: 1 JPEG, 2 JPEG 2000,
// 3 BMP, 4 TIFF Group 4, 5 TIFF uncompressed, 6 TIFF LZW, 7 TIFF old-style
// JPEG, 8-10 TIFF JPEG gray, RGB and YCbCr through Tifjar; 0 picks one by the
// DIB's depth. Quality 1-100 (else 75) for the JPEG types. With `append`, a
// TIFF type becomes the last page of `path` (created when missing; one that is
// there but cannot be opened for the append, as for want of room to detach a
// second name, fails the call with 22007 and stays as it was); types 1-3
// take no append: with `append` set they give 22005 when `path` holds a TIFF
// file, which stays as it was, and write `path` otherwise. 0 or a result code.
int32_t QxCompressDib(HGLOBAL dib, const char* path, int32_t type, int32_t quality, int32_t append);


// --- Editing TIFF files ---
// Page hints: `ifd_offset` and `previous_ifd_offset` are the directory
// offsets of the page and of the page before it (0 when unknown); they are
// used only when they check out against the file, else the chain is walked.
// An edit writes no byte that a reader of any page or sub-image reads: a page
// whose directory (or the directory or header that links it) shares a byte with
// another directory, a value, image data or a sub-image, or a file whose readers
// look past its end, is refused (22009) with the file unchanged. An edit that
// fails leaves the file byte for byte, its length included.

// Replaces page `page_number` of a little-endian TIFF file by the DIB in
// type 0, 4, 6, 8, 9 or 10, keeping the old page's descriptive tags (its name,
// annotations, IPTC record, Photoshop resources and the like). A file of
// one page is rebuilt; otherwise the new page is appended and linked in its
// place and *new_ifd_offset receives its directory's offset (else 0).
int32_t CodrelReplacePage(HGLOBAL dib, const char* path, int32_t page_number, int32_t ifd_offset,
                          int32_t previous_ifd_offset, int32_t compression_type, int32_t quality,
                          int32_t* new_ifd_offset);

// Sets tag `tag` of a page of a little-endian TIFF file to `length` bytes of
// type BYTE; length 0 deletes the tag. *new_ifd_offset receives the page's
// directory offset afterwards (a page that gains a tag gets a new directory).
// 0, 22009, 22014 or 22015.
int32_t CodrelAddTagValue(const char* path, int32_t page_number, int32_t tag, int32_t ifd_offset,
                          int32_t previous_ifd_offset, int32_t length, const void* bytes, int32_t* new_ifd_offset);
// CodrelAddTagValue for the annotations tag 32932.
int32_t CodrelAddAnnos(const char* path, int32_t page_number, int32_t ifd_offset, int32_t previous_ifd_offset,
                       int32_t length, const void* bytes, int32_t* new_ifd_offset);

// The value of a tag of a page (ifd_offset 0: found by page number) as a new
// zero-filled block the caller frees with free: BYTE and ASCII as bytes (an
// ASCII count comes back one higher), SHORT and LONG as numbers, RATIONAL as
// floats; other types as stored. 0, 22002, 22009, 22015, 22016, 22017, 22018.
int32_t CodrelGetTiffTagValue(const char* path, int32_t page_number, int32_t ifd_offset, int32_t tag,
                              int32_t* byte_order, int32_t* type, int32_t* count, void** value);

// 1 for an "II" file, 2 for "MM", 0 otherwise or when it cannot be opened for update.
int32_t CodrelTiffType(const char* path);

// Decodes the first 8 bytes of a TIFF in memory: byte order 1 ("II") or 2
// ("MM") and the first directory's offset; 0 or 10010.
int32_t QxGetTiffInitialData(const void* bytes, int32_t* byte_order, int32_t* first_ifd);

// Decodes a directory in memory: entry 0 gives its entry count (kind) and
// full size; a negative entry its next offset (value); entry n its type and,
// for a value outside the entry, its size and offset; kind 1 and 2 mark
// StripByteCounts and StripOffsets. Entries past the count leave all 0.
int32_t QxGetTiffTagOffset(const void* directory, int32_t byte_order, int32_t entry_number, int32_t* kind,
                           int32_t* type, int32_t* size, int32_t* value);

}  // extern "C"
