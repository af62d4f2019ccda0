// The binary shell-link file form: reading and writing.
#include <algorithm>
#include <cstring>

#include "com/guid.h"
#include "com/shell_link.h"

namespace com::shell_link {

namespace {

// Converts a LinkData to and from the bytes of a shell link file, low byte first. The writer emits
// a fixed header whose flags name the optional parts, then the target block, counted strings,
// property store and a terminal block; the parser walks the same order, so a change to one side
// needs its match in the other. Input goes through a bounded reader, and property storages and
// values get readers limited to their own size. The parser fills a local result and hands it over
// only when the walk has succeeded.
constexpr uint32_t kHeaderSize = 0x4C;
// Follows the header size in the file; Parse refuses input that does not carry exactly these 16
// bytes.
constexpr uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Absent parts take no space, so a wrong bit makes the parser read the next part from the wrong
// place. kHasIdList is only read, as Serialize does not set it; kIsUnicode selects the form of the
// counted strings.
constexpr uint32_t kHasIdList = 0x1, kHasLinkInfo = 0x2, kHasName = 0x4, kHasRelativePath = 0x8,
                   kHasWorkingDir = 0x10, kHasArguments = 0x20, kHasIconLocation = 0x40, kIsUnicode = 0x80;
// Seven 32-bit fields: 7 * 4 = 28 = 0x1C.
constexpr uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kDriveFixed = 3;
// The extra data block that carries the property store, and the version mark of
// each serialized property storage inside it.
constexpr uint32_t kPropertyStoreSignature = 0xA0000009;
constexpr uint32_t kStorageVersion = 0x53505331;
constexpr uint16_t kTypeText = 31;  // VT_LPWSTR
// Storages of this format name their values by text; the map holds numbered ones only.
constexpr GUID kNamedFormat = {0xD5CDD505, 0x2E9C, 0x101B, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};

// Declared early because PutPropertyStore calls it ahead of its definition.
void PutGuid(std::vector<uint8_t>& out, const GUID& g);

// 0x1234 goes out as 34 12, whatever the byte order of the host.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}
// Fills in a size or offset that was reserved with Put32(out, 0), once the length is known. The
// four bytes at `at` must already exist, since this overwrites and does not extend.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes a count of UTF-16 units and no terminator: "ab" gives 02 00 61 00 62 00. The count has 16
// bits, so longer text is cut to 65535 units; a wrapped count would make the reader lose its
// place.
void PutString(std::vector<uint8_t>& out, const std::string& text) {
  std::u16string w = widen(text);
  if (w.size() > 0xFFFF) w.resize(0xFFFF);
  Put16(out, static_cast<uint16_t>(w.size()));
  for (char16_t c : w) Put16(out, static_cast<uint16_t>(c));
}

// A bounded reader: every read checks the room left and fails the parse otherwise.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U16(uint16_t* v) {
    // pos_ never passes size_, so this subtraction cannot wrap.
    if (size_ - pos_ < 2) return false;
    *v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (size_ - pos_ < 4) return false;
    *v = 0;
    // Takes the highest byte first and shifts it up: 78 56 34 12 gives 0x12345678.
    for (int i = 3; i >= 0; --i) *v = (*v << 8) | data_[pos_ + static_cast<size_t>(i)];
    pos_ += 4;
    return true;
  }
  bool U64(uint64_t* v) {
    uint32_t lo, hi;
    if (!U32(&lo) || !U32(&hi)) return false;
    *v = (static_cast<uint64_t>(hi) << 32) | lo;
    return true;
  }
  bool Skip(size_t n) {
    // Compared with the room left and not as pos_ + n > size_, because that sum could wrap for a
    // large n.
    if (size_ - pos_ < n) return false;
    pos_ += n;
    return true;
  }
  size_t pos() const { return pos_; }
  size_t left() const { return size_ - pos_; }
  // Unchecked access: test left() before reading through this pointer.
  const uint8_t* here() const { return data_ + pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The count means 16-bit units in the Unicode form and bytes in the other, whose text is taken
// over without conversion.
bool ReadString(Reader& r, bool unicode, std::string* out) {
  uint16_t count;
  if (!r.U16(&count)) return false;
  if (unicode) {
    std::u16string w;
    // The count is at most 65535, so reserving before the units are known to exist stays cheap.
    w.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t c;
      if (!r.U16(&c)) return false;
      w.push_back(static_cast<char16_t>(c));
    }
    *out = narrow(w);
  } else {
    if (r.left() < count) return false;
    out->assign(reinterpret_cast<const char*>(r.here()), count);
    r.Skip(count);
  }
  return true;
}

// A zero-terminated text at `offset` inside a block of `size` bytes.
bool BlockText(const uint8_t* block, size_t size, uint32_t offset, std::string* out) {
  if (offset >= size) return false;
  // The search ends with the block, so text lacking its zero fails here and does not run on into
  // what follows.
  const void* end = std::memchr(block + offset, 0, size - offset);
  if (!end) return false;
  out->assign(reinterpret_cast<const char*>(block + offset),
              static_cast<size_t>(static_cast<const uint8_t*>(end) - (block + offset)));
  return true;
}

bool ReadGuid(Reader& r, GUID* g) {
  if (!r.U32(&g->Data1)) return false;
  uint16_t d2, d3;
  if (!r.U16(&d2) || !r.U16(&d3) || r.left() < 8) return false;
  g->Data2 = d2;
  g->Data3 = d3;
  // These eight bytes have no byte order; only the first three fields are numbers.
  std::memcpy(g->Data4, r.here(), 8);
  r.Skip(8);
  return true;
}

// One numbered value: size, id, a reserved byte, the type with its padding, the value.
bool ParseValue(Reader& r, uint32_t size, const GUID& format, std::vector<LinkProperty>* out) {
  constexpr uint32_t kValueHeader = 4 + 4 + 1 + 4;
  // The size includes its own four bytes, which the caller has already consumed, hence size - 4. A
  // 32-bit number has size 13 + 4 = 17 and needs 13 more bytes here.
  if (size < kValueHeader || size - 4 > r.left()) return false;
  LinkProperty p;
  p.format = format;
  uint16_t padding;
  if (!r.U32(&p.id) || !r.Skip(1) || !r.U16(&p.type) || !r.U16(&padding)) return false;
  const size_t rest = size - kValueHeader;
  // The value gets its own bounds and r moves past it at once, so the next value starts at the
  // right place however much of this one is used.
  Reader value(r.here(), rest);
  r.Skip(rest);
  if (p.type == kTypeText) {
    uint32_t count;
    // Halving the room avoids count * 2, which would wrap to 0 in 32 bits for a count of
    // 0x80000000.
    if (!value.U32(&count) || count > value.left() / 2) return false;
    std::u16string w;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t c;
      // The count includes the terminator, so reading stops at the zero and drops any units after
      // it.
      if (!value.U16(&c) || c == 0) break;
      w.push_back(static_cast<char16_t>(c));
    }
    p.text = narrow(w);
  } else {
    // Kept byte for byte, so a type that GetValue does not hand out still goes back into the file
    // on the next save.
    p.raw.assign(value.here(), value.here() + rest);
  }
  // A key stored twice keeps its first value.
  for (const LinkProperty& seen : *out)
    if (seen.id == p.id && seen.format == p.format) return true;
  out->push_back(std::move(p));
  return true;
}

// The property store block after its size and signature: storages up to one of size 0.
bool ParsePropertyStore(const uint8_t* data, size_t size, std::vector<LinkProperty>* out) {
  Reader r(data, size);
  for (;;) {
    uint32_t storage_size;
    if (!r.U32(&storage_size)) return false;
    if (storage_size == 0) return true;
    // The smallest storage is 24 bytes: its size, the version mark and a 16-byte format.
    if (storage_size < 4 + 4 + 16 || storage_size - 4 > r.left()) return false;
    Reader s(r.here(), storage_size - 4);
    // r must leave the storage before it is examined, because the named format below goes straight
    // to the next one.
    r.Skip(storage_size - 4);
    uint32_t version;
    GUID format;
    if (!s.U32(&version) || version != kStorageVersion || !ReadGuid(s, &format)) return false;
    if (format == kNamedFormat) continue;
    for (;;) {
      uint32_t value_size;
      // The list needs its closing size of 0; running out of bytes first is a failure.
      if (!s.U32(&value_size)) return false;
      if (value_size == 0) break;
      if (!ParseValue(s, value_size, format, out)) return false;
    }
  }
}

void PutValue(std::vector<uint8_t>& out, const LinkProperty& p) {
  const size_t start = out.size();
  Put32(out, 0);  // size, set below
  Put32(out, p.id);
  out.push_back(0);
  Put16(out, p.type);
  Put16(out, 0);
  // The count includes the terminator: "ab" stores 3. The 13-byte header, the count and three
  // units make 23 bytes, and two zeros bring it to 25, where 25 % 4 is 1; the size field then
  // receives 25.
  if (p.type == kTypeText) {
    const std::u16string w = widen(p.text);
    Put32(out, static_cast<uint32_t>(w.size() + 1));
    for (char16_t c : w) Put16(out, static_cast<uint16_t>(c));
    Put16(out, 0);
    while ((out.size() - start) % 4 != 1) out.push_back(0);  // the value aligned after the 9-byte head
  } else {
    // No padding is added here: SetValue already stores numbers and booleans as four bytes.
    out.insert(out.end(), p.raw.begin(), p.raw.end());
  }
  Set32(out, start, static_cast<uint32_t>(out.size() - start));
}

void PutPropertyStore(std::vector<uint8_t>& out, const std::vector<LinkProperty>& properties) {
  const size_t block = out.size();
  Put32(out, 0);  // size, set below
  Put32(out, kPropertyStoreSignature);
  // A storage names one format for all its values, so the list is grouped. Formats A, B, A are
  // written as A, A, B, and a reload returns the properties in that order.
  std::vector<GUID> formats;
  for (const LinkProperty& p : properties)
    if (std::find(formats.begin(), formats.end(), p.format) == formats.end()) formats.push_back(p.format);
  for (const GUID& format : formats) {
    const size_t storage = out.size();
    Put32(out, 0);
    Put32(out, kStorageVersion);
    PutGuid(out, format);
    for (const LinkProperty& p : properties)
      if (p.format == format) PutValue(out, p);
    Put32(out, 0);
    // Measured after the closing zero, so the size covers itself, the values and that terminator.
    Set32(out, storage, static_cast<uint32_t>(out.size() - storage));
  }
  Put32(out, 0);
  Set32(out, block, static_cast<uint32_t>(out.size() - block));
}

void PutGuid(std::vector<uint8_t>& out, const GUID& g) {
  Put32(out, g.Data1);
  Put16(out, g.Data2);
  Put16(out, g.Data3);
  out.insert(out.end(), std::begin(g.Data4), std::end(g.Data4));
}

bool ParseLinkInfo(Reader& r, LinkData* link) {
  // Offsets in the block count from its size field, so the start is kept before anything is read.
  const uint8_t* block = r.here();
  uint32_t size, header_size, flags, volume_offset, base_offset, network_offset, suffix_offset;
  if (!r.U32(&size) || size < kLinkInfoHeaderSize || size - 4 > r.left()) return false;
  if (!r.U32(&header_size) || !r.U32(&flags) || !r.U32(&volume_offset) || !r.U32(&base_offset) ||
      !r.U32(&network_offset) || !r.U32(&suffix_offset))
    return false;
  if (header_size < kLinkInfoHeaderSize || header_size > size) return false;
  if (flags & kVolumeIdAndLocalBasePath) {
    // Only room for the volume ID's 16 fixed bytes is checked; its content is not used.
    if (volume_offset > size || size - volume_offset < 16) return false;
    std::string base, suffix;
    if (!BlockText(block, size, base_offset, &base)) return false;
    // The target is the base path followed by the suffix; an offset of 0 means there is no suffix.
    if (suffix_offset != 0 && !BlockText(block, size, suffix_offset, &suffix)) return false;
    link->target = base + suffix;
  }
  // The seven fields read so far are exactly 0x1C bytes, so this lands on the end of the block
  // even when header_size is larger.
  r.Skip(size - kLinkInfoHeaderSize);
  return true;
}

}  // namespace

std::vector<uint8_t> Serialize(const LinkData& link) {
  std::vector<uint8_t> out;
  uint32_t flags = kIsUnicode;
  // An empty field gets no flag and no bytes, and Parse leaves it empty again.
  if (!link.target.empty()) flags |= kHasLinkInfo;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.relative_path.empty()) flags |= kHasRelativePath;
  if (!link.working_dir.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.icon_location.empty()) flags |= kHasIconLocation;
  Put32(out, kHeaderSize);
  out.insert(out.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
  Put32(out, flags);
  Put32(out, link.file_attributes);
  Put64(out, link.creation_time);
  Put64(out, link.access_time);
  Put64(out, link.write_time);
  Put32(out, link.file_size);
  // An index of -1 is written as 0xFFFFFFFF, and Parse casts it back.
  Put32(out, static_cast<uint32_t>(link.icon_index));
  Put32(out, link.show_command);
  Put16(out, link.hotkey);
  // These ten zero bytes complete the header: 66 bytes so far, and 66 + 10 = 76 = 0x4C.
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  if (flags & kHasLinkInfo) {
    const size_t start = out.size();
    Put32(out, 0);  // size, set below
    Put32(out, kLinkInfoHeaderSize);
    Put32(out, kVolumeIdAndLocalBasePath);
    Put32(out, kLinkInfoHeaderSize);  // the volume ID follows the header
    const size_t base_at = out.size();
    Put32(out, 0);
    Put32(out, 0);  // no network location
    const size_t suffix_at = out.size();
    Put32(out, 0);
    // Volume ID: size, drive type, serial number, label offset, empty label.
    Put32(out, 0x11);
    Put32(out, kDriveFixed);
    Put32(out, 0);
    Put32(out, 0x10);
    out.push_back(0);
    // The path starts at 0x1C + 0x11 = 45. For the four characters of C:\a the suffix offset is 45
    // + 4 + 1 = 50, and the block size is 51.
    Set32(out, base_at, static_cast<uint32_t>(out.size() - start));
    // Copied in the encoding the target is held in, unlike the counted strings, which go out as
    // UTF-16.
    out.insert(out.end(), link.target.begin(), link.target.end());
    out.push_back(0);
    Set32(out, suffix_at, static_cast<uint32_t>(out.size() - start));
    out.push_back(0);
    Set32(out, start, static_cast<uint32_t>(out.size() - start));
  }
  if (flags & kHasName) PutString(out, link.description);
  if (flags & kHasRelativePath) PutString(out, link.relative_path);
  if (flags & kHasWorkingDir) PutString(out, link.working_dir);
  if (flags & kHasArguments) PutString(out, link.arguments);
  if (flags & kHasIconLocation) PutString(out, link.icon_location);
  if (!link.properties.empty()) PutPropertyStore(out, link.properties);
  Put32(out, 0);  // terminal block
  return out;
}

// Null when the key is absent. The pointer leads into link.properties and is good only until that
// list changes, so GetValue uses it while holding its lock.
const LinkProperty* FindProperty(const LinkData& link, const GUID& format, uint32_t id) {
  for (const LinkProperty& p : link.properties)
    if (p.id == id && p.format == format) return &p;
  return nullptr;
}

bool Parse(const uint8_t* data, size_t size, LinkData* link) {
  if (!data || !link) return false;
  Reader r(data, size);
  LinkData out;
  uint32_t header_size, flags, icon_index, reserved2, reserved3;
  uint16_t reserved1;
  if (!r.U32(&header_size) || header_size != kHeaderSize || r.left() < 16) return false;
  if (std::memcmp(r.here(), kLinkClsid, 16) != 0) return false;
  r.Skip(16);
  if (!r.U32(&flags) || !r.U32(&out.file_attributes) || !r.U64(&out.creation_time) || !r.U64(&out.access_time) ||
      !r.U64(&out.write_time) || !r.U32(&out.file_size) || !r.U32(&icon_index) || !r.U32(&out.show_command) ||
      !r.U16(&out.hotkey) || !r.U16(&reserved1) || !r.U32(&reserved2) || !r.U32(&reserved3))
    return false;
  out.icon_index = static_cast<int32_t>(icon_index);
  // The list is stepped over by its size, which does not count its own two bytes. The target comes
  // from the link info alone, so a link with only an ID list loads with an empty target.
  if (flags & kHasIdList) {
    uint16_t id_size;
    if (!r.U16(&id_size) || !r.Skip(id_size)) return false;
  }
  if ((flags & kHasLinkInfo) && !ParseLinkInfo(r, &out)) return false;
  const bool unicode = flags & kIsUnicode;
  // These reads must keep the order of the PutString calls in Serialize, since a string carries a
  // count but nothing that names it.
  if ((flags & kHasName) && !ReadString(r, unicode, &out.description)) return false;
  if ((flags & kHasRelativePath) && !ReadString(r, unicode, &out.relative_path)) return false;
  if ((flags & kHasWorkingDir) && !ReadString(r, unicode, &out.working_dir)) return false;
  if ((flags & kHasArguments) && !ReadString(r, unicode, &out.arguments)) return false;
  if ((flags & kHasIconLocation) && !ReadString(r, unicode, &out.icon_location)) return false;
  // Extra data blocks follow, each with its size; a size below 4 ends them.
  for (;;) {
    uint32_t block;
    // Input that ends without a terminal block is refused.
    if (!r.U32(&block)) return false;
    if (block < 4) break;
    if (block - 4 > r.left()) return false;
    uint32_t signature = 0;
    // A block of 4 to 7 bytes has no room for a signature and keeps 0. So block - 8 below cannot
    // wrap, as the property store signature is only found in blocks of 8 bytes or more.
    if (block >= 8) {
      Reader head(r.here(), 4);
      head.U32(&signature);
    }
    if (signature == kPropertyStoreSignature && !ParsePropertyStore(r.here() + 4, block - 8, &out.properties))
      return false;
    // Other blocks are passed over and not kept, so loading a link and saving it drops them.
    r.Skip(block - 4);
  }
  *link = std::move(out);
  return true;
}

}  // namespace com::shell_link
