/*
 * Hands out memory blocks through checked handles. GlobalAlloc places a block in a slot of one
 * shared table and packs the slot and its generation into the handle; the other calls unpack it
 * through find, GlobalLock gives the address of the bytes, and GlobalFree changes the generation
 * and offers the slot for reuse. One mutex guards the table, and a Block pointer holds only while
 * it is locked, since the vector may grow. Allocation failures can be planned ahead.
 */
#include "win32/globalmem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "win32/error.h"

namespace {

// A handle value packs a slot number (low 20 bits, 1-based) and the slot's
// generation (high 12 bits), so a stale handle of a reused slot is refused.
constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kGenerationMask = 0xFFFu;

struct Block {
  std::unique_ptr<std::byte[]> bytes;
  SIZE_T size = 0;
  UINT flags = 0;
  uint32_t locks = 0;
  // Starts at 1 and never becomes 0, so a bare slot number is not a valid handle.
  uint32_t generation = 1;
  bool live = false;
};

struct Table {
  std::mutex lock;  // guards everything below
  std::vector<Block> blocks;
  std::vector<uint32_t> free_slots;
  size_t live = 0;
  bool inject = false;
  bool sticky = false;
  uint32_t skip = 0;
};

// Built on first use, so it is ready even for calls made during static initialisation.
Table& table() {
  static Table t;
  return t;
}

// Caller holds the table lock.
bool allocation_fails(Table& t) {
  if (!t.inject) return false;
  // With a skip of 2, two requests pass and the third fails. After that requests work again,
  // unless sticky is set, which keeps them failing until clear_failure.
  if (t.skip > 0) {
    --t.skip;
    return false;
  }
  if (!t.sticky) t.inject = false;
  return true;
}

std::unique_ptr<std::byte[]> new_bytes(SIZE_T bytes) {
  // One byte at least, so a zero-size block still has an address.
  return std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[std::max<SIZE_T>(bytes, 1)]);
}

// Caller holds the table lock. Null for a handle that is not live.
Block* find(Table& t, HGLOBAL mem) {
  const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mem));
  // Handles fit in 32 bits. Without this test a larger value would be cut down and could match a
  // live slot.
  if (reinterpret_cast<uintptr_t>(mem) > 0xFFFFFFFFu) return nullptr;
  const uint32_t slot = value & kSlotMask;
  const uint32_t generation = value >> kSlotBits;
  if (slot == 0 || slot > t.blocks.size()) return nullptr;
  Block& b = t.blocks[slot - 1];
  // Freeing changes the generation, so an old handle is refused here even when its slot holds a
  // new block.
  if (!b.live || b.generation != generation) return nullptr;
  return &b;
}

// find() for a handle the caller passed in: an unknown or stale handle sets
// ERROR_INVALID_HANDLE as the thread's last error.
Block* find_or_fail(Table& t, HGLOBAL mem) {
  Block* b = find(t, mem);
  if (!b) SetLastError(ERROR_INVALID_HANDLE);
  return b;
}

// Slot 5 with generation 2 gives 0x00200005.
HGLOBAL make_handle(uint32_t slot, uint32_t generation) {
  return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>((generation << kSlotBits) | slot));
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  // The planned failure is asked first, so an oversized request uses up a skip as well.
  if (allocation_fails(t) || bytes > 0x7FFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The bytes are obtained before a slot is taken, so a failed allocation leaves the slots as they
  // were. If the slots have run out, unique_ptr releases the bytes.
  auto storage = new_bytes(bytes);
  if (!storage) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (flags & GMEM_ZEROINIT) std::memset(storage.get(), 0, std::max<SIZE_T>(bytes, 1));
  uint32_t slot;
  if (!t.free_slots.empty()) {
    slot = t.free_slots.back();
    t.free_slots.pop_back();
  } else {
    if (t.blocks.size() >= kSlotMask) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    t.blocks.emplace_back();
    slot = static_cast<uint32_t>(t.blocks.size());
  }
  Block& b = t.blocks[slot - 1];
  b.bytes = std::move(storage);
  b.size = bytes;
  b.flags = flags & (GMEM_MOVEABLE | GMEM_DISCARDABLE | GMEM_SHARE);
  b.locks = 0;
  b.live = true;
  ++t.live;
  return make_handle(slot, b.generation);
}

HGLOBAL GlobalFree(HGLOBAL mem) {
  if (mem == nullptr) return nullptr;
  Table& t = table();
  std::lock_guard guard(t.lock);
  Block* b = find_or_fail(t, mem);
  if (!b) return mem;
  const uint32_t slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mem)) & kSlotMask;
  b->bytes.reset();
  b->size = 0;
  b->locks = 0;
  b->live = false;
  // Counts 1 to 4095 and then returns to 1, staying within the 12 bits the handle has for it.
  b->generation = (b->generation & kGenerationMask) + 1;
  if (b->generation > kGenerationMask) b->generation = 1;
  t.free_slots.push_back(slot);
  --t.live;
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  Block* b = find_or_fail(t, mem);
  if (!b) return nullptr;
  // The count stops at GMEM_LOCKCOUNT, the largest value GlobalFlags can report in its low bits.
  if (b->locks < GMEM_LOCKCOUNT) ++b->locks;
  return b->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  Block* b = find_or_fail(t, mem);
  if (!b) return FALSE;
  if (b->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  --b->locks;
  if (b->locks == 0) {
    // FALSE also means that the last lock is gone, so the last error tells this case from a real
    // failure.
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  Block* b = find_or_fail(t, mem);
  if (!b) return nullptr;
  if (flags & GMEM_MODIFY) {
    // Only the attributes change; the bytes stay.
    if (flags & GMEM_MOVEABLE) b->flags |= GMEM_MOVEABLE;
    // The discardable flag is set or cleared to match the request, while the moveable flag can
    // only be added. The size argument is ignored.
    b->flags = (b->flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
    return mem;
  }
  // A locked block keeps its address unless the caller allows a move.
  if (b->locks > 0 && !(flags & GMEM_MOVEABLE) && bytes > b->size) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (allocation_fails(t) || bytes > 0x7FFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A locked block that does not grow keeps its storage, so going from 100 to 60 bytes changes
  // only the size and the caller's pointer holds. Otherwise the bytes move to new storage, and a
  // failure before that leaves the old block intact.
  if (bytes > b->size || b->locks == 0) {
    auto storage = new_bytes(bytes);
    if (!storage) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    const SIZE_T kept = std::min(bytes, b->size);
    if (kept > 0) std::memcpy(storage.get(), b->bytes.get(), kept);
    // Only the added part is cleared: growing from 10 to 16 bytes zeroes bytes 10 to 15.
    if ((flags & GMEM_ZEROINIT) && bytes > kept) std::memset(storage.get() + kept, 0, bytes - kept);
    b->bytes = std::move(storage);
  }
  b->size = bytes;
  return mem;
}

SIZE_T GlobalSize(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  Block* b = find_or_fail(t, mem);
  if (!b) return 0;
  return b->size;
}

UINT GlobalFlags(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  Block* b = find_or_fail(t, mem);
  if (!b) return GMEM_INVALID_HANDLE;
  return (b->flags & (GMEM_DISCARDABLE | GMEM_SHARE)) | (b->locks & GMEM_LOCKCOUNT);
}

namespace globalmem {

uint32_t handle_value(HGLOBAL mem) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mem));
}

HGLOBAL handle_from_value(uint32_t value) {
  return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(value));
}

size_t live_handles() {
  Table& t = table();
  std::lock_guard guard(t.lock);
  return t.live;
}

int32_t lock_count(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  // Uses find directly, so a handle that is not live gives -1 and leaves the last error alone.
  Block* b = find(t, mem);
  return b ? static_cast<int32_t>(b->locks) : -1;
}

void inject_failure(uint32_t skip, bool sticky) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  t.inject = true;
  t.sticky = sticky;
  t.skip = skip;
}

void clear_failure() {
  Table& t = table();
  std::lock_guard guard(t.lock);
  t.inject = false;
  t.sticky = false;
  t.skip = 0;
}

}  // namespace globalmem

#include "win32/library.h"

namespace {
// Pairs each name with its function in a static object that is constructed at start-up.
const win32::Builtins kKernel32GlobalMemory("kernel32.dll", {{"GlobalAlloc", win32::Proc(&GlobalAlloc)},
                                                             {"GlobalReAlloc", win32::Proc(&GlobalReAlloc)},
                                                             {"GlobalFree", win32::Proc(&GlobalFree)},
                                                             {"GlobalLock", win32::Proc(&GlobalLock)},
                                                             {"GlobalUnlock", win32::Proc(&GlobalUnlock)},
                                                             {"GlobalSize", win32::Proc(&GlobalSize)},
                                                             {"GlobalFlags", win32::Proc(&GlobalFlags)}});
}  // namespace
