// Codrel's numeric results: 0 for success, else one of these codes. Exports
// that return a handle report failure by null instead.
#pragma once

#include <cstdint>

namespace codrel::result {

constexpr int32_t kSuccess = 0;
constexpr int32_t kJp2LibraryStart = 1;          // the JPEG 2000 library could not be started
constexpr int32_t kMemoryNotTiff = 10010;        // a memory block without "II" or "MM"
constexpr int32_t kAppendSourceOpen = 11001;     // source TIFF cannot be opened or is no TIFF
constexpr int32_t kAppendSourcePage = 11002;     // source page not in the source file
constexpr int32_t kAppendSourcePageZero = 11005;  // source page number 0
constexpr int32_t kAppendTargetOpen = 11006;     // target cannot be opened, is no TIFF, or lacks the page
constexpr int32_t kAppendByteOrder = 11007;      // source and target differ in byte order
constexpr int32_t kAppendCopy = 11008;           // the page's data could not be copied
constexpr int32_t kAppendTargetEnd = 11009;      // the end of the target could not be found
constexpr int32_t kDibUnreadable = 22001;        // null information record, block cannot be locked
constexpr int32_t kOutOfMemory = 22002;
constexpr int32_t kCannotCreate = 22003;         // the output file cannot be created
constexpr int32_t kTiffEncoding = 22004;         // TIFF encoding failed, or the Tifjar save failed or is absent
constexpr int32_t kBadCompressionType = 22005;   // out of range, unsuited to the depth, or needs absent Tifjar
constexpr int32_t kJpegEncoding = 22006;         // JPEG encoding failed, or its file cannot be read
constexpr int32_t kAppendNewPage = 22007;        // the new page could not be appended
constexpr int32_t kJp2Encoding = 22008;
constexpr int32_t kNoSuchPage = 22009;           // page number 0, or the page is not in the file
constexpr int32_t kNotRecognised = 22010;        // no recognised image / not a little-endian TIFF
constexpr int32_t kInfoReader = 22011;           // the format's information reader failed
constexpr int32_t kNullInfoOrPaste = 22012;      // null ImageInfo; paste position outside the target
constexpr int32_t kMergePosition = 22013;        // merge position outside the target, or no drawing surface
constexpr int32_t kNotLittleEndianTiff = 22014;
constexpr int32_t kTiffOpen = 22015;             // the TIFF file cannot be opened
constexpr int32_t kTiffDirectory = 22016;        // unreadable directory, or no valid page directory at the offset
constexpr int32_t kNoTiffSignature = 22017;
constexpr int32_t kTagAbsent = 22018;
constexpr int32_t kColorNotAllowed = 22019;      // the colour does not suit the DIB's depth
constexpr int32_t kBadRectangle = 22020;         // empty or reaching outside the DIB
constexpr int32_t kDepthMismatch = 22021;        // the two DIBs differ in bits per pixel

}  // namespace codrel::result
