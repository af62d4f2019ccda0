/*
 * Takes in bitmaps as global memory blocks, holds one at a time and gives it back or frees it. The
 * COM members are thin wrappers: a worker returns null or an error list, and the wrapper passes
 * that to core_. Workers test the object's state first and then the block, and set is_image_open
 * and dib_memory_block_handle last, so a refused call leaves no image held. InitializeComponent
 * has to succeed before other operations work, and an open image must be closed or transferred out
 * before another comes in. A handle that TransferDIBOut cannot deliver waits in the js_result
 * fields for GetJSResult.
 */
#include "image_object.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <utility>

#include "classlib/dib_handle_class.h"
#include "codec/codrel.h"
#include "components/enumerations.h"
#include "gravix/qx_critical_errors.h"
#include "stdfunc/utilon.h"
#include "win32/bitmap.h"

namespace {

constexpr const char* kSource = "image_object.cpp";

// Messages of Rastora's string library.
constexpr int32_t MSG_ALREADY_INITIALIZED = 5605;
constexpr int32_t MSG_NOT_INITIALIZED = 5606;
constexpr int32_t MSG_DIB_CANNOT_LOCK = 5614;
constexpr int32_t MSG_DIB_BLOCK_TOO_SMALL = 5615;
constexpr int32_t MSG_DIB_HEADER_SIZE = 5616;
constexpr int32_t MSG_DIB_WIDTH = 5617;
constexpr int32_t MSG_DIB_HEIGHT_ZERO = 5618;
constexpr int32_t MSG_DIB_TOP_DOWN = 5619;
constexpr int32_t MSG_DIB_PLANES = 5620;
constexpr int32_t MSG_DIB_COMPRESSED = 5621;
constexpr int32_t MSG_DIB_COLOURS_ABOVE_8_BITS = 5622;
constexpr int32_t MSG_DIB_BLOCK_SHORT = 5623;
constexpr int32_t MSG_INVERSION_FAILED = 5643;
constexpr int32_t MSG_DIB_DEPTH = 5665;
constexpr int32_t MSG_DIB_NO_MEMORY = 5666;
constexpr int32_t MSG_JS_RESULT_TYPE = 5669;
constexpr int32_t MSG_JS_NO_RESULT = 5670;
constexpr int32_t MSG_DIB_IMAGE_SIZE = 5673;

// Sizes of a DIB by the rules Rastora holds images to: rows of (width * bits)
// rounded up to 4 bytes, 2^bits colour-table entries for 1, 4 and 8 bits.
int64_t row_bytes(int64_t width, int32_t bits) {
  int64_t bytes = 0;
  switch (bits) {
    case 1: bytes = (width + 7) / 8; break;
    case 4: bytes = (width + 1) / 2; break;
    case 8: bytes = width; break;
    case 24: bytes = width * 3; break;
    // An unsupported depth gives 0, which validate_incoming_dib tests for before it divides by the
    // row size.
    default: return 0;
  }
  // Rounds up to whole 4-byte units: 10 pixels at 1 bit need 2 bytes and take 4, 5 pixels at 24
  // bits need 15 and take 16.
  return (bytes + 3) / 4 * 4;
}

// The colour table holds biClrUsed entries, or 2^bits when that is 0, as
// every reader of a DIB counts it (none for 24 bits, whose count is refused).
int64_t color_table_bytes(const BITMAPINFOHEADER& h) {
  if (h.biBitCount > 8) return 0;
  // With 8 bits, a count of 0 means 256 entries or 1024 bytes, and a count of 16 means 64 bytes.
  // The 64-bit product keeps a huge biClrUsed from wrapping to a small size that would pass the
  // block check.
  return int64_t{4} * (h.biClrUsed != 0 ? int64_t{h.biClrUsed} : int64_t{1} << h.biBitCount);
}

// Both colour tests leave rgbReserved out, so a palette with a stray value there is still
// recognized.
bool is_white(const RGBQUAD& c) { return c.rgbBlue == 255 && c.rgbGreen == 255 && c.rgbRed == 255; }
bool is_black(const RGBQUAD& c) { return c.rgbBlue == 0 && c.rgbGreen == 0 && c.rgbRed == 0; }

int32_t handle_to_long(HGLOBAL h) { return static_cast<int32_t>(globalmem::handle_value(h)); }
// Clients carry a handle as a signed 32-bit number. Going through uint32_t keeps a negative one
// from being sign-extended: -1 arrives as 0xFFFFFFFF.
HGLOBAL long_to_handle(int32_t v) { return globalmem::handle_from_value(static_cast<uint32_t>(v)); }

}  // namespace

rastora_image_object::~rastora_image_object() {
  // Deinitialization stops at its first failure, so the steps below pick up whatever it left. Its
  // error list has nobody to go to here, and deleting a null one does nothing.
  if (core_.component_initialized) delete deinitialize_component();
  // A DIB still held (its release failed above) is not left behind.
  if (is_image_open && dib_memory_block_handle) GlobalFree(dib_memory_block_handle);
  // Deinitialization does not touch a DIB still waiting for GetJSResult, so it has to be freed
  // here.
  free_unclaimed_dib();
  if (handover_component) handover_component->Release();
}

void rastora_image_object::free_unclaimed_dib() {
  // Both flags are needed. After an ordinary TransferDIBOut the value is still available to
  // GetJSResult, but the DIB already belongs to the client, and freeing it would destroy a block
  // in use.
  if (js_result_available && js_result_owned) GlobalFree(long_to_handle(js_result_value));
  js_result_owned = false;
}

// The trailing arguments fill the placeholders of the localized message. Variadic arguments are
// not converted to what the message expects, so a caller has to pass the exact type, as copy_dib
// does by casting its byte count to long long.
error_class* rastora_image_object::rastora_error(error_class_error_list number, int32_t message_id, int32_t line,
                                                 ...) {
  va_list args;
  va_start(args, line);
  const dynamic_buffer_char_class text = localization.get_localized_string_v(message_id, args);
  va_end(args);
  return rastora_error_text(number, text, line);
}

error_class* rastora_image_object::rastora_error_text(error_class_error_list number, const char* extra_info,
                                                      int32_t line) {
  auto* error = new (std::nothrow) error_class(number, extra_info, kSource, line);
  handle_guarantee_memory_allocation(error, sizeof(error_class), kSource, __LINE__);
  return error;
}

// ---- workers ----

error_class* rastora_image_object::initialize_component() {
  // The first argument is the state the call requires: false here, true in check_initialized(). A
  // second initialization without a deinitialization between them is therefore refused.
  if (error_class* e = core_.check_initialized(false, RASTORA_ERR_FUNCTION_CALL_SEQUENCE, MSG_ALREADY_INITIALIZED,
                                               kSource, __LINE__))
    return e;
  if (error_class* e = load_component_resources(localization, RASTORA_ERR_CANNOT_LOAD_LIBRARY, kSource, __LINE__))
    return e;
  handover_component = nullptr;
  // Set only once the resources are loaded, so a failed load leaves the object uninitialized and
  // the call can be repeated.
  core_.component_initialized = true;
  return nullptr;
}

error_class* rastora_image_object::deinitialize_component() {
  if (error_class* e = check_initialized()) return e;
  // The order matters. close_image() needs the component to be initialized, and error texts come
  // from the localization resources, so those are unloaded near the end and the flag falls last.
  // An early return leaves the component initialized, though the named values are already gone.
  named_values.clear_values();
  named_values.loaded = false;
  if (is_image_open) {
    if (error_class* e = close_image()) return e;
  }
  if (handover_component) {
    // Starts as false so that a component that returns without writing its answer counts as
    // refusing.
    VARIANT_BOOL ok = VARIANT_FALSE;
    const HRESULT hr = handover_component->Deinitialize(&ok);
    error_class* copied =
        copy_component_error_list(hr, ok, handover_component, RASTORA_ERR_COM_CALL_FAILED, kSource, __LINE__);
    // A refusal keeps the outside component and leaves Rastora initialized.
    if (FAILED(hr) || ok != VARIANT_TRUE) return copied;
    delete copied;
    // The member is cleared before the reference is released, so the destructor cannot release it
    // a second time.
    std::exchange(handover_component, nullptr)->Release();
  }
  // A failure here also leaves the component initialized, but with the image and the outside
  // component already gone; a repeated call skips both and tries the unload again.
  if (!localization.unload_resource_dlls())
    return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "function_result", __LINE__);
  core_.component_initialized = false;
  return nullptr;
}

error_class* rastora_image_object::check_initialized() {
  return core_.check_initialized(true, RASTORA_ERR_FUNCTION_CALL_SEQUENCE, MSG_NOT_INITIALIZED, kSource, __LINE__);
}

error_class* rastora_image_object::check_no_image_open() {
  // Initialization is tested first, so an uninitialized object reports the wrong call sequence and
  // not the state of its image.
  if (error_class* e = check_initialized()) return e;
  if (is_image_open) return rastora_error_text(RASTORA_ERR_IMAGE_ALREADY_OPEN, "", __LINE__);
  return nullptr;
}

error_class* rastora_image_object::check_image_open() {
  if (error_class* e = check_initialized()) return e;
  if (!is_image_open) return rastora_error_text(RASTORA_ERR_IMAGE_NOT_OPEN, "", __LINE__);
  return nullptr;
}

error_class* rastora_image_object::validate_incoming_dib(HGLOBAL dib) {
  auto refuse = [&](int32_t message_id, int32_t line) {
    return rastora_error(RASTORA_ERR_CANNOT_OPEN_IMAGE, message_id, line);
  };
  auto* bytes = dib ? static_cast<const uint8_t*>(GlobalLock(dib)) : nullptr;
  // This is the one return that skips GlobalUnlock, because nothing was locked. Later refusals go
  // through `result` to the unlock at the end.
  if (!bytes) return refuse(MSG_DIB_CANNOT_LOCK, __LINE__);

  error_class* result = nullptr;
  const int64_t block = static_cast<int64_t>(GlobalSize(dib));
  BITMAPINFOHEADER h{};
  // A block shorter than the header is not read at all. The zeroed header keeps the size
  // calculations below defined until the first test refuses the block.
  if (block >= static_cast<int64_t>(sizeof h)) std::memcpy(&h, bytes, sizeof h);
  const int32_t bits = h.biBitCount;
  // Sizes in 64 bits; an image beyond the codec library's limit cannot be held.
  const int64_t row = row_bytes(h.biWidth, bits);
  // Divides instead of multiplying, so a huge height is caught before a product is formed. With a
  // limit of 1000 bytes and rows of 300, 1000 / 300 gives 3: three rows (900 bytes) pass and four
  // (1200) do not. Testing row > 0 first prevents a division by zero.
  const bool too_big = h.biHeight > 0 && row > 0 && h.biHeight > codrel::kMaxDibBytes / row;
  // For 10 x 10 pixels at 8 bits a row takes 12 bytes and the image 120. With a full colour table
  // the block must then hold at least 40 + 1024 + 120 = 1184 bytes.
  const int64_t image = too_big ? 0 : row * h.biHeight;

  // The order of the tests decides both the message and what later tests may assume: the size
  // comparisons come last because they need a positive width and height and a known depth. A
  // 16-bit DIB with a colour count is refused for its colours, not its depth. A biSizeImage of 0
  // is accepted, while any other value must match exactly. The block itself may be larger than
  // needed, since GlobalSize can report more than was asked for.
  if (block < static_cast<int64_t>(sizeof h)) result = refuse(MSG_DIB_BLOCK_TOO_SMALL, __LINE__);
  else if (h.biSize != sizeof h) result = refuse(MSG_DIB_HEADER_SIZE, __LINE__);
  else if (h.biWidth <= 0) result = refuse(MSG_DIB_WIDTH, __LINE__);
  else if (h.biHeight == 0) result = refuse(MSG_DIB_HEIGHT_ZERO, __LINE__);
  else if (h.biHeight < 0) result = refuse(MSG_DIB_TOP_DOWN, __LINE__);
  else if (h.biPlanes != 1) result = refuse(MSG_DIB_PLANES, __LINE__);
  else if (h.biCompression != BI_RGB) result = refuse(MSG_DIB_COMPRESSED, __LINE__);
  else if (bits > 8 && h.biClrUsed != 0) result = refuse(MSG_DIB_COLOURS_ABOVE_8_BITS, __LINE__);
  else if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
    result = rastora_error(RASTORA_ERR_CANNOT_OPEN_IMAGE, MSG_DIB_DEPTH, __LINE__, bits);
  else if (h.biSizeImage != 0 && (too_big || int64_t{h.biSizeImage} != image))
    result = refuse(MSG_DIB_IMAGE_SIZE, __LINE__);
  else if (too_big || block < static_cast<int64_t>(sizeof h) + color_table_bytes(h) + image)
    result = refuse(MSG_DIB_BLOCK_SHORT, __LINE__);

  GlobalUnlock(dib);
  return result;
}

error_class* rastora_image_object::copy_dib(HGLOBAL source, HGLOBAL& copy) {
  // Cleared first, so the caller finds null after any failure and has nothing to free.
  copy = nullptr;
  dib_handle_class dib(source);
  const int32_t bits = dib.bits_per_pixel();
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
    return rastora_error_text(
        UTILON_ERR_ASSERTION_FAILURE,
        "Logic error detected: \"dib_handle_object.bitmap_info->bmiHeader.biBitCount\" has an illegal value.",
        __LINE__);
  // The size comes from the header and not from GlobalSize, so spare bytes at the end of the
  // source block are not carried over.
  const int64_t bytes = static_cast<int64_t>(sizeof(BITMAPINFOHEADER)) + dib.color_table_size() + dib.image_size();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(bytes));
  if (!block)
    return rastora_error(RASTORA_ERR_OUT_OF_MEMORY, MSG_DIB_NO_MEMORY, __LINE__, static_cast<long long>(bytes));
  auto* target = static_cast<uint8_t*>(GlobalLock(block));
  if (!target) {
    GlobalFree(block);
    return rastora_error_text(RASTORA_ERR_UNEXPECTED, "", __LINE__);
  }
  std::memcpy(target, dib.bitmap_info, static_cast<size_t>(bytes));
  reinterpret_cast<BITMAPINFOHEADER*>(target)->biSizeImage = 0;
  GlobalUnlock(block);
  copy = block;
  return nullptr;
}

error_class* rastora_image_object::create_image_from_dib(HGLOBAL client_dib) {
  if (error_class* e = check_no_image_open()) return e;
  // The client's block is only read. The object goes on with its own copy, so the client keeps its
  // handle and still has to free it.
  if (error_class* e = validate_incoming_dib(client_dib)) return e;
  HGLOBAL copy = nullptr;
  if (error_class* e = copy_dib(client_dib, copy)) return e;

  // Bilevel images are held with black at index 0: a white, black palette is
  // turned into black, white with every pixel bit inverted, so the image
  // looks the same.
  bool normalize = false;
  {
    // The inner scope ends this view of the block before the block is inverted and freed below.
    dib_handle_class dib(copy);
    // Both entries are read next, so a table with fewer than two valid ones is left as it is.
    if (dib.bits_per_pixel() == 1 && dib.color_table_valid_entries() >= 2)
      normalize = is_white(dib.color_table_entry(0)) && is_black(dib.color_table_entry(1));
  }
  if (normalize) {
    HGLOBAL inverted = CodrelInvertDib(copy);
    if (!inverted) {
      GlobalFree(copy);
      return rastora_error(RASTORA_ERR_INTERNAL, MSG_INVERSION_FAILED, __LINE__);
    }
    // GlobalFree returns null on success. If the first copy cannot be freed, the inverted one is
    // dropped too and no image is opened.
    if (GlobalFree(copy) != nullptr) {
      GlobalFree(inverted);
      return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "!globalfree_result", __LINE__);
    }
    copy = inverted;
    dib_handle_class dib(copy);
    if (dib.color_table_valid_entries() < 2) {
      GlobalFree(copy);
      return rastora_error(RASTORA_ERR_INTERNAL, MSG_INVERSION_FAILED, __LINE__);
    }
    RGBQUAD* table = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(dib.bitmap_info) + sizeof(BITMAPINFOHEADER));
    // Inverting turned each white pixel from 0 to 1 and each black one from 1 to 0. Writing black
    // to entry 0 and white to entry 1 completes the swap; without it the picture would show as a
    // negative.
    table[0].rgbBlue = table[0].rgbGreen = table[0].rgbRed = 0;
    table[1].rgbBlue = table[1].rgbGreen = table[1].rgbRed = 255;
  }
  dib_memory_block_handle = copy;
  is_image_open = true;
  return nullptr;
}

error_class* rastora_image_object::transfer_dib_in(HGLOBAL client_dib) {
  if (error_class* e = check_no_image_open()) return e;
  if (error_class* e = validate_incoming_dib(client_dib)) return e;
  // No copy is made: on success the client's block becomes the held image and the client must no
  // longer free it, while after an error it is still the client's. The palette is also kept as it
  // came, without the black-first reordering of create_image_from_dib.
  dib_memory_block_handle = client_dib;
  is_image_open = true;
  return nullptr;
}

error_class* rastora_image_object::transfer_dib_out(VARIANT& dib) {
  if (error_class* e = check_image_open()) return e;
  // Has to run before js_result_value is overwritten, or an earlier DIB that nobody claimed would
  // lose its last reference. It also leaves js_result_owned false, and TransferDIBOut sets it
  // again if this handle is not delivered.
  free_unclaimed_dib();
  dib.vt = VT_I4;
  dib.lVal = handle_to_long(dib_memory_block_handle);
  is_image_open = false;
  dib_memory_block_handle = nullptr;
  js_result_available = true;
  js_result_value = dib.lVal;
  return nullptr;
}

error_class* rastora_image_object::close_image() {
  if (error_class* e = check_image_open()) return e;
  // The handle and the flag are cleared only after the free succeeds, so a failure leaves the
  // image open and the close can be tried again.
  if (GlobalFree(dib_memory_block_handle) != nullptr)
    return rastora_error_text(UTILON_ERR_ASSERTION_FAILURE, "!globalfree_result", __LINE__);
  dib_memory_block_handle = nullptr;
  is_image_open = false;
  return nullptr;
}

error_class* rastora_image_object::get_js_result(int32_t type, VARIANT& result) {
  if (error_class* e = check_initialized()) return e;
  if (type != 1) return rastora_error(RASTORA_ERR_INVALID_PARAM, MSG_JS_RESULT_TYPE, __LINE__);
  if (!js_result_available) return rastora_error(RASTORA_ERR_INVALID_PARAM, MSG_JS_NO_RESULT, __LINE__);
  result.vt = VT_I4;
  result.lVal = js_result_value;
  // A second call is refused until another transfer stores a value. Clearing the ownership flag
  // with it passes the DIB to the caller, so the destructor will not free it.
  js_result_available = false;
  js_result_owned = false;
  return nullptr;
}

float rastora_image_object::measure(int32_t pixels, int32_t dpi) const {
  switch (measurement_system) {
    case QX_MEASUREMENT_INCHES:
      // 300 pixels at 200 dpi give 1.5 inches. A resolution of 0 cannot be converted and gives -1,
      // whereas the pixel system ignores the resolution and still answers.
      return dpi == 0 ? -1.0f : static_cast<float>(pixels) / static_cast<float>(dpi);
    case QX_MEASUREMENT_MILLIMETERS:
      return dpi == 0 ? -1.0f : static_cast<float>(pixels) / static_cast<float>(dpi) * QX_MILLIMETERS_PER_INCH;
    case QX_MEASUREMENT_PIXELS:
      return static_cast<float>(pixels);
    default:
      return -1.0f;
  }
}

// ---- member wrappers ----

HRESULT rastora_image_object::InitializeComponent(VARIANT_BOOL* Val) {
  // The wrapper returns S_OK even when the worker fails; the outcome goes to core_ together with
  // Val. Most members here follow this pattern.
  core_.set_operation_result(initialize_component(), Val);
  return S_OK;
}

HRESULT rastora_image_object::DeinitializeComponent(VARIANT_BOOL* Val) {
  core_.set_operation_result(deinitialize_component(), Val);
  return S_OK;
}

HRESULT rastora_image_object::CreateImageFromDIB(int32_t DIBHandle, VARIANT_BOOL* Val) {
  core_.set_operation_result(create_image_from_dib(long_to_handle(DIBHandle)), Val);
  return S_OK;
}

HRESULT rastora_image_object::TransferDIBIn(int32_t DIBHandle, VARIANT_BOOL* Val) {
  core_.set_operation_result(transfer_dib_in(long_to_handle(DIBHandle)), Val);
  return S_OK;
}

HRESULT rastora_image_object::TransferDIBOut(VARIANT* DIBHandle, VARIANT_BOOL* Val) {
  // Without a place for the handle the DIB would be handed to no one.
  if (!DIBHandle) return E_POINTER;
  VARIANT out;
  VariantInit(&out);
  // The worker fills a local VARIANT, so the caller's argument is written only after success.
  error_class* list = transfer_dib_out(out);
  if (!list) {
    // A handle that reaches no caller (the argument came by value) waits for GetJSResult,
    // the DIB still Rastora's, so that it is neither lost nor freed under a client.
    js_result_owned = !com::output_reaches_caller(DIBHandle);
    com::put_output(DIBHandle, out);
  }
  core_.set_operation_result(list, Val);
  return S_OK;
}

HRESULT rastora_image_object::CloseImage(VARIANT_BOOL* Val) {
  core_.set_operation_result(close_image(), Val);
  return S_OK;
}

HRESULT rastora_image_object::GetJSResult(int32_t Type, VARIANT* Result) {
  // The value is handed out once; without a place for it, it stays stored.
  if (!Result) return E_POINTER;
  VARIANT out;
  VariantInit(&out);
  // A DIB waiting for its owner stays waiting when the value would reach no one (an Invoke
  // that asks for no result).
  if (js_result_owned && !com::output_reaches_caller(Result)) return E_POINTER;
  error_class* list = get_js_result(Type, out);
  if (!list) com::put_output(Result, out);
  return core_.set_js_result(list);
}

// ---- properties ----

HRESULT rastora_image_object::get_DIBHandle(int32_t* Val) {
  // The properties do not ask for initialization; -1 stands for no open image.
  if (Val) *Val = is_image_open ? handle_to_long(dib_memory_block_handle) : -1;
  return S_OK;
}

HRESULT rastora_image_object::get_DPIX(int32_t* Val) {
  if (!Val) return S_OK;
  *Val = -1;
  if (is_image_open) *Val = dib_handle_class(dib_memory_block_handle).x_resolution();
  return S_OK;
}

HRESULT rastora_image_object::get_DPIY(int32_t* Val) {
  if (!Val) return S_OK;
  *Val = -1;
  if (is_image_open) *Val = dib_handle_class(dib_memory_block_handle).y_resolution();
  return S_OK;
}

HRESULT rastora_image_object::get_ImageColor(int32_t* Val) {
  if (!Val) return S_OK;
  *Val = -1;
  if (!is_image_open) return S_OK;
  // Goes by depth alone: a 4- or 8-bit image counts as grayscale even if its palette holds
  // colours.
  switch (dib_handle_class(dib_memory_block_handle).bits_per_pixel()) {
    case 1: *Val = QX_COLOR_BITONAL; break;
    case 4: *Val = QX_COLOR_4_BIT_GRAYSCALE; break;
    case 8: *Val = QX_COLOR_8_BIT_GRAYSCALE; break;
    case 24: *Val = QX_COLOR_24_BIT_COLOR; break;
    default: break;
  }
  return S_OK;
}

HRESULT rastora_image_object::get_Width(float* Val) {
  if (!Val) return S_OK;
  *Val = -1.0f;
  if (is_image_open) {
    dib_handle_class dib(dib_memory_block_handle);
    *Val = measure(dib.width(), dib.x_resolution());
  }
  return S_OK;
}

HRESULT rastora_image_object::get_Height(float* Val) {
  if (!Val) return S_OK;
  *Val = -1.0f;
  if (is_image_open) {
    dib_handle_class dib(dib_memory_block_handle);
    *Val = measure(dib.height(), dib.y_resolution());
  }
  return S_OK;
}

HRESULT rastora_image_object::get_MeasurementSystem(int32_t* Val) {
  if (Val) *Val = measurement_system;
  return S_OK;
}

HRESULT rastora_image_object::put_MeasurementSystem(int32_t newVal) {
  // Any number is stored. With an unknown one such as 7, Width and Height read -1 and
  // check_measurement_system() refuses the operations that call it.
  measurement_system = newVal;
  return S_OK;
}

