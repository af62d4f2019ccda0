// Numbers of Rastora's localized messages used by the file, transform and
// composition members, and small helpers they share.
#pragma once

#include <cstdint>

#include "win32/files.h"
#include "win32/globalmem.h"

namespace rastora_msg {

// Each value is a message number that localized text is looked up by, so a number must keep its
// meaning once it is in use.
constexpr int32_t kNotInitialized = 5606;
constexpr int32_t kNegativeOffset = 5607;
constexpr int32_t kParam1NotText = 5608;  // 5608 .. 5612 for Param1 .. Param5
constexpr int32_t kHandoverNotCreated = 5613;
constexpr int32_t kPageBelowOne = 5624;
constexpr int32_t kPageBeyondLast = 5625;
constexpr int32_t kDecodedPageUnusable = 5626;
constexpr int32_t kRotationFailed = 5627;
constexpr int32_t kAppendNeedsTiff = 5628;
constexpr int32_t kTiffCompressionNotWritable = 5630;
constexpr int32_t kFormatNotWritable = 5631;
constexpr int32_t kFileMissing = 5632;
constexpr int32_t kUnknownFileType = 5633;
constexpr int32_t kMeasurementSystem = 5634;
constexpr int32_t kCropWidth = 5635;
constexpr int32_t kCropHeight = 5636;
constexpr int32_t kCropRegion = 5637;
constexpr int32_t kCropFailed = 5638;
constexpr int32_t kScaleFactor = 5639;
constexpr int32_t kScaleFailed = 5640;
constexpr int32_t kRotationValue = 5641;
constexpr int32_t kInvertNeedsBilevel = 5642;
constexpr int32_t kInvertFailed = 5643;
constexpr int32_t kFlipFailed = 5644;
constexpr int32_t kBlankDepth = 5645;
constexpr int32_t kBlankDpiX = 5646;
constexpr int32_t kBlankDpiY = 5647;
constexpr int32_t kBlankWidth = 5648;
constexpr int32_t kBlankHeight = 5649;
constexpr int32_t kMakeDibFailed = 5650;
constexpr int32_t kCombineMethod = 5651;
constexpr int32_t kCombineMethodUnsupported = 5652;
constexpr int32_t kCombineDepth = 5653;
constexpr int32_t kCombineDpiX = 5654;
constexpr int32_t kCombineDpiY = 5655;
constexpr int32_t kCombineFailed = 5656;
constexpr int32_t kOverlayMethod = 5657;
constexpr int32_t kOverlayPosition = 5658;
constexpr int32_t kOverlayFailed = 5659;
constexpr int32_t kNegativeMargin = 5660;
constexpr int32_t kMarginMergeFailed = 5661;
constexpr int32_t kColorDepthValue = 5662;
constexpr int32_t kDepthConversionFailed = 5663;
constexpr int32_t kUnknownInternalFunction = 5664;
constexpr int32_t kOffsetNeedsTiff = 5667;
constexpr int32_t kPageInfoUnreadable = 5671;
constexpr int32_t kOffsetBeyondFile = 5672;
constexpr int32_t kOffsetRefused = 5674;
// Added to a crop number to get its clipboard twin: kCropWidth 5635 gives 5675 and kCropFailed
// 5638 gives 5678, the last number before kCodecResultFrame.
constexpr int32_t kClipboardOffset = 40;  // the region messages of the clipboard are 40 higher
constexpr int32_t kCodecResultFrame = 5679;
constexpr int32_t kCodecResultUnknown = 5680;
constexpr int32_t kCodecResultSuccess = 5681;
// A codec result c maps to c - 22001 + 5682. The last one, 22016, gives 5697, directly below
// kTiffCompressionReadOnly, so one more code in this range would collide with it.
constexpr int32_t kCodecResultFirst = 5682;  // 22001 .. 22016 -> 5682 .. 5697
constexpr int32_t kTiffCompressionReadOnly = 5698;
constexpr int32_t kPageNotDecoded = 5699;

}  // namespace rastora_msg

namespace rastora_detail {

inline int32_t handle_to_long(HGLOBAL h) { return static_cast<int32_t>(globalmem::handle_value(h)); }
// Going through uint32_t keeps a value with its top bit set from being sign-extended: -1 arrives
// as 0xFFFFFFFF.
inline HGLOBAL long_to_handle(int32_t v) { return globalmem::handle_from_value(static_cast<uint32_t>(v)); }

// Frees a DIB made on the way when the scope ends, unless released.
class scoped_dib {
 public:
  // Takes over the handle it is given; null makes an empty holder.
  explicit scoped_dib(HGLOBAL h = nullptr) : h_(h) {}
  ~scoped_dib() {
    if (h_) GlobalFree(h_);
  }
  // A copy would free the same handle a second time.
  scoped_dib(const scoped_dib&) = delete;
  scoped_dib& operator=(const scoped_dib&) = delete;
  HGLOBAL get() const { return h_; }
  // Gives write access for calls that return a handle through a parameter. The holder should be
  // empty then, because overwriting the handle does not free the old one.
  HGLOBAL& put() { return h_; }
  // Frees the old handle before storing the new one, so h must not be the handle already held.
  void reset(HGLOBAL h) {
    if (h_) GlobalFree(h_);
    h_ = h;
  }
  // Passes ownership to the caller; the destructor then finds null and frees nothing.
  HGLOBAL release() {
    HGLOBAL h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HGLOBAL h_;
};

}  // namespace rastora_detail
