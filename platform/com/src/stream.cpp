// Streams over global memory blocks, media release, and the identifiers of the OLE
// interfaces of embedded controls and their containers.
#include <algorithm>
#include <cstring>

#include "com/guid.h"
#include "com/ole_control.h"
#include "com/ref_counted.h"

namespace {

// Provides a stream whose bytes live in a global memory block, functions that create such a stream
// and return its block, the release of a storage medium, and a set of OLE interface IDs. The
// stream keeps its size and position apart from the allocation, which may be larger; a write past
// the end grows the block first and raises the size after. Growing can replace the handle, so ask
// the stream for the current one. The stream takes no lock, so its users must keep calls from
// overlapping.
constexpr uint8_t kOle[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
// These identifiers share their tail and differ in the first field: Ole(0x0000000C) gives
// 0000000C-0000-0000-C000-000000000046.
IID Ole(uint32_t data1) {
  return {data1, 0, 0, {kOle[0], kOle[1], kOle[2], kOle[3], kOle[4], kOle[5], kOle[6], kOle[7]}};
}

// A stream over a global memory block: the block's size is the stream's size; writing past
// the end grows the block.
class HGlobalStream final : public com::RefCounted<HGlobalStream, IStream> {
 public:
  // The size can be smaller than the allocation: a new stream starts with 0 bytes in a block of
  // 256.
  HGlobalStream(HGLOBAL memory, bool owns, SIZE_T size) : memory_(memory), owns_(owns), size_(size) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(void* data, ULONG size, ULONG* read) override {
    if (!data) return STG_E_INVALIDPOINTER;
    // Seek and SetSize can leave the position past the end; the test keeps the subtraction from
    // wrapping and yields 0 bytes there. With size 10 and position 8, a request for 5 gives 2 and
    // S_FALSE.
    const SIZE_T n = position_ < size_ ? std::min<SIZE_T>(size, size_ - position_) : 0;
    if (n) {
      // A moveable block has a usable address only while locked, so the pointer must not outlive
      // GlobalUnlock.
      auto* base = static_cast<uint8_t*>(GlobalLock(memory_));
      if (!base) return STG_E_READFAULT;
      std::memcpy(data, base + position_, n);
      GlobalUnlock(memory_);
    }
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* data, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!data) return STG_E_INVALIDPOINTER;
    if (size == 0) return S_OK;
    const SIZE_T end = position_ + size;
    if (end > size_) {
      // Grown before size_ changes, so a failure leaves the size, position and content as they
      // were.
      if (!Grow(end)) return STG_E_MEDIUMFULL;
      size_ = end;
    }
    auto* base = static_cast<uint8_t*>(GlobalLock(memory_));
    if (!base) return STG_E_MEDIUMFULL;
    std::memcpy(base + position_, data, size);
    GlobalUnlock(memory_);
    position_ = end;
    if (written) *written = size;
    return S_OK;
  }
  // With size 10, a move of -3 from the end gives 7, and -11 is refused. A target past the end is
  // accepted: Read returns nothing there, and Write grows the block to reach it.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR)
      base = static_cast<int64_t>(position_);
    else if (origin == STREAM_SEEK_END)
      base = static_cast<int64_t>(size_);
    else if (origin != STREAM_SEEK_SET)
      return STG_E_INVALIDFUNCTION;
    // Two far moves must not wrap round to a place in the stream.
    int64_t target = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<SIZE_T>(target);
    if (position) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > size_ && !Grow(static_cast<SIZE_T>(size.QuadPart))) return STG_E_MEDIUMFULL;
    // Shrinking lowers only this number; the allocation and the position stay, so the position may
    // now lie past the end.
    size_ = static_cast<SIZE_T>(size.QuadPart);
    return S_OK;
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    // A request larger than the rest is cut to what remains, so the buffer below never exceeds the
    // stream's size.
    const SIZE_T n = position_ < size_ ? std::min<SIZE_T>(static_cast<SIZE_T>(size.QuadPart), size_ - position_) : 0;
    // Going through a separate buffer means this block is not locked while the target writes.
    std::vector<uint8_t> bytes(n);
    ULONG got = 0, put = 0;
    HRESULT hr = Read(bytes.data(), static_cast<ULONG>(n), &got);
    if (SUCCEEDED(hr)) hr = target->Write(bytes.data(), got, &put);
    if (read) read->QuadPart = got;
    if (written) written->QuadPart = put;
    return FAILED(hr) ? hr : S_OK;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG*, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    return STG_E_INVALIDFUNCTION;
  }

  HGLOBAL memory() const { return memory_; }

 private:
  friend class com::RefCounted<HGlobalStream, IStream>;
  // Private, with RefCounted as a friend, so the object ends through its reference count and not
  // by a direct delete.
  ~HGlobalStream() {
    // A stream that does not own its block leaves it to the caller, who must free the current
    // handle, as growing may have replaced the first.
    if (owns_) GlobalFree(memory_);
  }
  bool Grow(SIZE_T size) {
    if (GlobalSize(memory_) >= size) return true;
    // Doubling keeps repeated small appends cheap: 256 bytes asked for 300 become 512, asked for
    // 1000 become 1000. The result goes to a separate variable because the old block stays valid
    // when this fails.
    HGLOBAL grown = GlobalReAlloc(memory_, std::max<SIZE_T>(size, GlobalSize(memory_) * 2), GMEM_MOVEABLE);
    if (!grown) return false;
    memory_ = grown;
    return true;
  }

  HGLOBAL memory_;
  bool owns_;
  SIZE_T size_;
  SIZE_T position_ = 0;
};

}  // namespace

const IID IID_ISequentialStream = com::guid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
const IID IID_IStream = Ole(0x0000000C);
const IID IID_IAdviseSink = Ole(0x0000010F);
const IID IID_IOleClientSite = Ole(0x00000118);
const IID IID_IOleInPlaceSite = Ole(0x00000119);
const IID IID_IOleInPlaceSiteEx = com::guid("{9C2CAD80-3424-11CF-B670-00AA004CD6D8}");
const IID IID_IOleInPlaceSiteWindowless = com::guid("{922EADA0-3424-11CF-B670-00AA004CD6D8}");
const IID IID_IConnectionPoint = com::guid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
const IID IID_IEnumConnectionPoints = com::guid("{B196B285-BAB4-101A-B69C-00AA00341D07}");
const IID IID_IEnumConnections = com::guid("{B196B287-BAB4-101A-B69C-00AA00341D07}");

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL delete_on_release, IStream** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  SIZE_T size = 0;
  if (memory) {
    // The whole allocation counts as content, and GlobalSize may report more than was first asked
    // for.
    size = GlobalSize(memory);
  } else {
    memory = GlobalAlloc(GMEM_MOVEABLE, 256);  // room to grow; the stream starts empty
    if (!memory) return E_OUTOFMEMORY;
  }
  *out = new HGlobalStream(memory, delete_on_release != FALSE, size);
  return S_OK;
}

// The handle stays with the stream and is not a copy; fetch it again after writes or SetSize,
// which can replace it.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory) {
  if (!stream || !memory) return E_INVALIDARG;
  // Only streams made by CreateStreamOnHGlobal have a block: they answer to this check.
  IStream* probe = nullptr;
  if (FAILED(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&probe)))) return E_INVALIDARG;
  auto* own = dynamic_cast<HGlobalStream*>(probe);
  // Released before `own` is used, which works because the caller's reference to the stream keeps
  // the object alive.
  probe->Release();
  if (!own) return E_INVALIDARG;
  *memory = own->memory();
  return S_OK;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (!medium) return;
  if (!medium->pUnkForRelease) {
    if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) GlobalFree(medium->hGlobal);
    if (medium->tymed == TYMED_ISTREAM && medium->pstm) medium->pstm->Release();
  } else {
    // With this object set, the content belongs to its provider, so it is released in place of
    // freeing the content here.
    medium->pUnkForRelease->Release();
  }
  medium->tymed = TYMED_NULL;
  // hGlobal shares a union with pstm, so this clears either one. A second call then finds
  // TYMED_NULL and frees nothing.
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}
