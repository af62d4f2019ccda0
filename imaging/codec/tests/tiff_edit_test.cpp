// Tag editing, tag reading, directory access in memory and page replacement.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <jpeglib.h>

#include "../src/tiff_edit.h"
#include "../src/tiff_writer.h"
#include "codec/codrel.h"
#include "machine/testing.h"
#include "tiff_fixtures.h"
#include "win32/files.h"

namespace {

using codrel_test::build_tiff;
using codrel_test::read_bytes;
using codrel_test::run;
using codrel_test::tag_spec;
using codrel_test::write_bytes;

// While it lives, the calling thread obeys file permission bits as their owner
// does, also when it runs as root: the capabilities that override them are
// lowered from its effective set (they stay permitted and come back at the end).
class permission_bits_obeyed {
 public:
  permission_bits_obeyed() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof lowered);
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
      lowered[cap / 32].effective &= ~(1u << (cap % 32));
    active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~permission_bits_obeyed() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  permission_bits_obeyed(const permission_bits_obeyed&) = delete;
  permission_bits_obeyed& operator=(const permission_bits_obeyed&) = delete;
  bool active() const { return active_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

struct tag_read {
  int32_t rc = -1, order = 0, type = 0, count = 0;
  std::vector<uint8_t> bytes;
};

tag_read get_tag(const std::string& file, int32_t page, int32_t tag, int32_t ifd = 0) {
  tag_read r;
  void* value = nullptr;
  r.rc = CodrelGetTiffTagValue(file.c_str(), page, ifd, tag, &r.order, &r.type, &r.count, &value);
  if (r.rc == 0) {
    const size_t size = r.type == 3 ? 2 : (r.type == 4 || r.type == 5) ? 4 : 1;
    r.bytes.assign(static_cast<uint8_t*>(value), static_cast<uint8_t*>(value) + size * size_t(r.count));
    std::free(value);
  }
  return r;
}

std::vector<uint8_t> text(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// A three-page raw 8-bit file, page k filled with 40 * k.
std::string three_pages(const codrel_test::temp_folder& dir, const std::string& name) {
  const std::string file = dir.file(name);
  for (int k = 1; k <= 3; ++k) {
    HGLOBAL dib = CodrelMakeDib(12, 6, 8, 100, 100);
    DibInfoRecord info;
    CodrelDibInfo(dib, &info);
    std::memset(static_cast<uint8_t*>(GlobalLock(dib)) + info.BitsOffset, 40 * k, size_t(info.BytesPerRow) * 6);
    GlobalUnlock(dib);
    EXPECT_EQ(QxCompressDib(dib, file.c_str(), 5, 75, 1), 0);
    GlobalFree(dib);
  }
  return file;
}

int first_pixel(const std::string& file, int page) {
  HGLOBAL dib = QxDecompImage(file.c_str(), page, 0);
  if (!dib) return -1;
  DibInfoRecord info;
  CodrelDibInfo(dib, &info);
  const int v = static_cast<uint8_t*>(GlobalLock(dib))[info.BitsOffset + int64_t(info.Height - 1) * info.BytesPerRow];
  GlobalUnlock(dib);
  GlobalFree(dib);
  return v;
}

std::vector<uint8_t> text(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }

// The directory offsets of the pages: entry p for page p (entry 0 unused).
std::vector<int32_t> page_offsets(const std::string& file) {
  int32_t* offsets = nullptr;
  const int32_t n = CodrelGetNumPages(file.c_str(), &offsets);
  std::vector<int32_t> out(1, 0);
  const auto bytes = read_bytes(file);
  int32_t first = 0;
  if (bytes.size() >= 8) std::memcpy(&first, bytes.data() + 4, 4);
  if (n > 0) out.push_back(first);
  for (int32_t p = 2; p <= n; ++p) out.push_back(offsets[p - 1]);
  std::free(offsets);
  return out;
}

class TiffTagEdit : public ::testing::Test {
 protected:
  machine::test::ScopedMachine machine_;
  codrel_test::temp_folder dir_;
};

TEST_F(TiffTagEdit, AddReplaceDeleteAndRead) {
  const std::string file = three_pages(dir_, "t.tif");
  const auto offsets = page_offsets(file);
  ASSERT_EQ(offsets.size(), 4u);
  const auto before = read_bytes(file);
  int32_t moved = 0;
  // Adding a 10-byte value to page 2 moves its directory to the end.
  ASSERT_EQ(CodrelAddTagValue(file.c_str(), 2, 269, 0, 0, 10, "0123456789", &moved), 0);
  EXPECT_GE(size_t(moved), before.size());
  EXPECT_EQ(page_offsets(file)[2], moved);
  const auto after = read_bytes(file);
  EXPECT_EQ(after[size_t(offsets[2])], 0);  // the old directory's entry count
  EXPECT_EQ(after[size_t(offsets[2]) + 1], 0);
  tag_read r = get_tag(file, 2, 269);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.count, 10);
  EXPECT_EQ(r.bytes, text("0123456789"));
  EXPECT_EQ(first_pixel(file, 2), 80);
  EXPECT_EQ(CodrelGetNumPages(file.c_str(), nullptr), 3);

  // Replacing in place keeps the directory; 3 bytes stay in the entry.
  int32_t same = 0;
  ASSERT_EQ(CodrelAddTagValue(file.c_str(), 2, 269, moved, 0, 20, "abcdefghijklmnopqrst", &same), 0);
  EXPECT_EQ(same, moved);
  EXPECT_EQ(get_tag(file, 2, 269).bytes, text("abcdefghijklmnopqrst"));
  ASSERT_EQ(CodrelAddTagValue(file.c_str(), 2, 269, moved, offsets[1], 3, "xyz", &same), 0);
  EXPECT_EQ(get_tag(file, 2, 269).bytes, text("xyz"));
  // Annotations on page 1 and page 3, through hints and through the walk.
  ASSERT_EQ(CodrelAddAnnos(file.c_str(), 1, offsets[1], 0, 5, "annos", &same), 0);
  ASSERT_EQ(CodrelAddAnnos(file.c_str(), 3, 0, 0, 6, "annos3", &same), 0);
  EXPECT_EQ(get_tag(file, 1, 32932).bytes, text("annos"));
  EXPECT_EQ(get_tag(file, 3, 32932).bytes, text("annos3"));
  EXPECT_TRUE(run("tiffinfo '" + file + "' | grep -q 'Tag 32932'")) << "libtiff lists the added tag";

  // Deleting: a missing tag changes nothing; a present one goes.
  const auto snapshot = read_bytes(file);
  ASSERT_EQ(CodrelAddTagValue(file.c_str(), 2, 270, 0, 0, 0, nullptr, &same), 0);
  EXPECT_EQ(read_bytes(file), snapshot);
  ASSERT_EQ(CodrelAddTagValue(file.c_str(), 2, 269, 0, 0, 0, nullptr, &same), 0);
  EXPECT_EQ(get_tag(file, 2, 269).rc, 22018);
  EXPECT_EQ(first_pixel(file, 2), 80);
  for (int p = 1; p <= 3; ++p) EXPECT_EQ(first_pixel(file, p), 40 * p);

  // Results.
  EXPECT_EQ(CodrelAddTagValue(file.c_str(), 0, 269, 0, 0, 3, "abc", &same), 22009);
  EXPECT_EQ(CodrelAddTagValue(file.c_str(), 4, 269, 0, 0, 3, "abc", &same), 22009);
  // A missing file: no page to walk to without an offset (22009), unopenable with one (22015).
  EXPECT_EQ(CodrelAddTagValue(dir_.file("none.tif").c_str(), 1, 269, 0, 0, 3, "abc", &same), 22009);
  EXPECT_EQ(CodrelAddTagValue(dir_.file("none.tif").c_str(), 1, 269, 8, 0, 3, "abc", &same), 22015);
  // A file that is no TIFF: no page without an offset, not a little-endian TIFF with one.
  write_bytes(dir_.file("text.tif"), text("not a tiff file"));
  EXPECT_EQ(CodrelAddTagValue(dir_.file("text.tif").c_str(), 1, 269, 0, 0, 3, "abc", &same), 22009);
  EXPECT_EQ(CodrelAddTagValue(dir_.file("text.tif").c_str(), 1, 269, 8, 0, 3, "abc", &same), 22014);
  codrel_test::libtiff_options big;
  big.big_endian = true;
  ASSERT_TRUE(codrel_test::write_libtiff_file(dir_.file("mm.tif"), {codrel_test::make_test_page(16, 8, 1)}, big));
  EXPECT_EQ(CodrelAddTagValue(dir_.file("mm.tif").c_str(), 1, 269, 0, 0, 3, "abc", &same), 22014);
}

// Stale hints are checked against the file and never written through.
TEST_F(TiffTagEdit, StaleHintsWalkTheChain) {
  const std::string file = three_pages(dir_, "t.tif");
  const auto offsets = page_offsets(file);
  int32_t moved = 0;
  // Page 3 named with page 2's directory and a previous offset that does not link to it.
  ASSERT_EQ(CodrelAddTagValue(file.c_str(), 3, 269, offsets[2], 8, 7, "stale!!", &moved), 0);
  EXPECT_EQ(get_tag(file, 3, 269).bytes, text("stale!!"));
  EXPECT_EQ(get_tag(file, 2, 269).rc, 22018);
  for (int p = 1; p <= 3; ++p) EXPECT_EQ(first_pixel(file, p), 40 * p);
  EXPECT_TRUE(run("tiffinfo '" + file + "'"));
}

TEST_F(TiffTagEdit, ReadValuesByType) {
  // One page of every type read back: ASCII count + 1, RATIONAL as float, big-endian numbers.
  for (const bool big : {false, true}) {
    const std::vector<std::vector<tag_spec>> page = {{{256, 4, {8}},
                                                      {257, 4, {8}},
                                                      {269, 2, {'a', 'b', 'c', 0}},
                                                      {273, 4, {8}},
                                                      {279, 4, {8}},
                                                      {282, 5, {300, 2, 7, 0}, 1},
                                                      {297, 3, {1, 3}},
                                                      {320, 3, {1, 2, 3, 65535}},
                                                      {700, 1, {1, 2, 3, 4, 5}},
                                                      {40000, 4, {70000, 5}}}};
    write_bytes(dir_.file("v.tif"), build_tiff(big, page));
    const std::string f = dir_.file("v.tif");
    tag_read a = get_tag(f, 1, 269);
    EXPECT_EQ(a.order, big ? 2 : 1);
    EXPECT_EQ(a.type, 2);
    EXPECT_EQ(a.count, 5);
    EXPECT_EQ(a.bytes, (std::vector<uint8_t>{'a', 'b', 'c', 0, 0}));
    tag_read r = get_tag(f, 1, 282);
    ASSERT_EQ(r.rc, 0);
    float v;
    std::memcpy(&v, r.bytes.data(), 4);
    EXPECT_FLOAT_EQ(v, 150.0f);
    tag_read s = get_tag(f, 1, 320);
    uint16_t shorts[4];
    std::memcpy(shorts, s.bytes.data(), 8);
    EXPECT_EQ(shorts[3], 65535);
    EXPECT_EQ(get_tag(f, 1, 297).count, 2);
    EXPECT_EQ(get_tag(f, 1, 700).bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    tag_read l = get_tag(f, 1, 40000);
    uint32_t longs[2];
    std::memcpy(longs, l.bytes.data(), 8);
    EXPECT_EQ(longs[0], 70000u);
    EXPECT_EQ(get_tag(f, 1, 271).rc, 22018);
    EXPECT_EQ(get_tag(f, 2, 271).rc, 22009);
    EXPECT_EQ(get_tag(f, 0, 271).rc, 22009);
  }
  write_bytes(dir_.file("x.tif"), {'X', 'X', 42, 0, 8, 0, 0, 0});
  EXPECT_EQ(get_tag(dir_.file("x.tif"), 1, 256, 8).rc, 22017);
  EXPECT_EQ(get_tag(dir_.file("missing.tif"), 1, 256).rc, 22009);
  EXPECT_EQ(get_tag(dir_.file("missing.tif"), 1, 256, 8).rc, 22015);
  // A value that runs past the end of the file is refused, not read.
  write_bytes(dir_.file("long.tif"), build_tiff(false, {{{256, 4, {8}}, {269, 2, {'a', 'b', 'c', 'd', 'e'}, 0x40000000}}}));
  EXPECT_EQ(get_tag(dir_.file("long.tif"), 1, 269).rc, 22016);

  // Byte order of files.
  EXPECT_EQ(CodrelTiffType(dir_.file("v.tif").c_str()), 2);
  write_bytes(dir_.file("ii.tif"), build_tiff(false, {{{256, 4, {8}}}}));
  EXPECT_EQ(CodrelTiffType(dir_.file("ii.tif").c_str()), 1);
  EXPECT_EQ(CodrelTiffType(dir_.file("x.tif").c_str()), 0);
  ::chmod(dir_.file("ii.tif").c_str(), 0444);
  {
    permission_bits_obeyed obeyed;
    ASSERT_TRUE(obeyed.active());
    EXPECT_EQ(CodrelTiffType(dir_.file("ii.tif").c_str()), 0);
  }
}

TEST(TiffDirectoryMemory, InitialDataAndEntries) {
  int32_t order = -1, first = -1;
  const uint8_t mm[] = {'M', 'M', 0, 42, 0, 0, 0, 8};
  EXPECT_EQ(QxGetTiffInitialData(mm, &order, &first), 0);
  EXPECT_EQ(order, 2);
  EXPECT_EQ(first, 8);
  const uint8_t bad[] = {'X', 'X', 0, 42, 0, 0, 0, 8};
  EXPECT_EQ(QxGetTiffInitialData(bad, &order, &first), 10010);
  EXPECT_EQ(order, 0);
  EXPECT_EQ(first, 0);

  // A directory of 19 entries as the writers make it.
  codrel_test::temp_folder dir;
  HGLOBAL dib = CodrelMakeDib(10, 10, 8, 100, 100);
  ASSERT_EQ(codrel::write_tiff_raw(dib, dir.file("r.tif").c_str()), 0);
  GlobalFree(dib);
  const auto bytes = read_bytes(dir.file("r.tif"));
  uint32_t at = 0;
  std::memcpy(&at, bytes.data() + 4, 4);
  const uint8_t* d = bytes.data() + at;
  int32_t kind = -1, type = -1, size = -1, value = -1;
  QxGetTiffTagOffset(d, 1, 0, &kind, &type, &size, &value);
  EXPECT_EQ(kind, 19);
  EXPECT_EQ(size, 234);
  QxGetTiffTagOffset(d, 1, -1, &kind, &type, &size, &value);
  EXPECT_EQ(value, 0);
  struct Case {
    int32_t entry, kind, type, size, value;
  };
  const Case cases[] = {
      {9, 2, 1, 0, 8},         // StripOffsets, one strip: the offset
      {13, 1, 1, 100, 0},      // StripByteCounts, one strip: the count
      {14, 0, 5, 2, int32_t(8 + 100)},  // XResolution: two 32-bit numbers behind the strip
      {20, 0, 0, 0, 0},        // past the count
  };
  for (const Case& c : cases) {
    QxGetTiffTagOffset(d, 1, c.entry, &kind, &type, &size, &value);
    EXPECT_EQ(kind, c.kind) << c.entry;
    EXPECT_EQ(type, c.type) << c.entry;
    EXPECT_EQ(size, c.size) << c.entry;
    EXPECT_EQ(value, c.value) << c.entry;
  }
}

class TiffReplacePage : public TiffTagEdit {};

TEST_F(TiffReplacePage, MiddlePageInPlace) {
  const std::string file = three_pages(dir_, "t.tif");
  int32_t offset = 0;
  ASSERT_EQ(CodrelAddTagValue(file.c_str(), 2, 269, 0, 0, 12, "name=value\n", &offset), 0);
  ASSERT_EQ(CodrelAddAnnos(file.c_str(), 2, 0, 0, 40, "0123456789012345678901234567890123456789", &offset), 0);
  const auto offsets = page_offsets(file);
  HGLOBAL one = CodrelMakeDib(300, 40, 1, 200, 200);  // white, bilevel
  int32_t new_offset = -1;
  ASSERT_EQ(CodrelReplacePage(one, file.c_str(), 2, offsets[2], offsets[1], 4, 75, &new_offset), 0);
  const auto after = page_offsets(file);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2], new_offset);
  EXPECT_EQ(after[3], offsets[3]);
  EXPECT_EQ(first_pixel(file, 1), 40);
  EXPECT_EQ(first_pixel(file, 3), 120);
  EXPECT_EQ(get_tag(file, 2, 269).bytes, text("name=value\n", 12));
  EXPECT_EQ(get_tag(file, 2, 32932).count, 40);
  EXPECT_EQ(get_tag(file, 2, 259).bytes, (std::vector<uint8_t>{4, 0}));
  tag_read xres = get_tag(file, 2, 282);
  float dpi = 0;
  std::memcpy(&dpi, xres.bytes.data(), 4);
  EXPECT_FLOAT_EQ(dpi, 200.0f);
  EXPECT_TRUE(run("tiffinfo '" + file + "'"));
  EXPECT_TRUE(run("cd '" + dir_.file("") + "' && tiffsplit t.tif part_ && test -f part_aac.tif"));

  // Results.
  EXPECT_EQ(CodrelReplacePage(one, file.c_str(), 0, 0, 0, 4, 75, &new_offset), 22009);
  EXPECT_EQ(CodrelReplacePage(one, file.c_str(), 4, 0, 0, 4, 75, &new_offset), 22009);
  EXPECT_EQ(CodrelReplacePage(one, file.c_str(), 1, 0, 0, 5, 75, &new_offset), 22005);
  EXPECT_EQ(CodrelReplacePage(one, file.c_str(), 1, 0, 0, 7, 75, &new_offset), 22005);
  EXPECT_EQ(CodrelReplacePage(nullptr, file.c_str(), 1, 0, 0, 4, 75, &new_offset), 22001);
  codrel_test::libtiff_options big;
  big.big_endian = true;
  ASSERT_TRUE(codrel_test::write_libtiff_file(dir_.file("mm.tif"), {codrel_test::make_test_page(16, 8, 1)}, big));
  EXPECT_EQ(CodrelReplacePage(one, dir_.file("mm.tif").c_str(), 1, 0, 0, 4, 75, &new_offset), 22010);
  GlobalFree(one);

  // A 24-bit DIB with type 0 goes through Tifjar as a JPEG page.
  HGLOBAL colour = CodrelMakeDib(16, 16, 24, 100, 100);
  ASSERT_EQ(CodrelReplacePage(colour, file.c_str(), 3, 0, 0, 0, 75, &new_offset), 0);
  EXPECT_EQ(get_tag(file, 3, 259).bytes, (std::vector<uint8_t>{7, 0}));
  EXPECT_EQ(first_pixel(file, 1), 40);
  GlobalFree(colour);
}

// One page: the file is rebuilt with the old descriptive tags and renamed
// over the target; a target that cannot be replaced is left as it was.
TEST_F(TiffReplacePage, SinglePageRebuild) {
  const std::string file = dir_.file("one.tif");
  HGLOBAL gray = CodrelMakeDib(20, 10, 8, 100, 100);
  ASSERT_EQ(QxCompressDib(gray, file.c_str(), 6, 75, 0), 0);
  int32_t offset = 0;
  ASSERT_EQ(CodrelAddTagValue(file.c_str(), 1, 269, 0, 0, 9, "doc name", &offset), 0);
  ASSERT_EQ(CodrelAddAnnos(file.c_str(), 1, 0, 0, 3, "ann", &offset), 0);
  HGLOBAL one = CodrelMakeDib(64, 32, 1, 300, 300);
  int32_t new_offset = -1;
  ASSERT_EQ(CodrelReplacePage(one, file.c_str(), 1, 0, 0, 0, 75, &new_offset), 0);
  EXPECT_EQ(new_offset, 0);
  EXPECT_EQ(CodrelGetNumPages(file.c_str(), nullptr), 1);
  EXPECT_EQ(get_tag(file, 1, 269).bytes, text("doc name", 9));
  EXPECT_EQ(get_tag(file, 1, 32932).bytes, text("ann"));
  EXPECT_EQ(get_tag(file, 1, 256).bytes, (std::vector<uint8_t>{64, 0, 0, 0}));
  EXPECT_TRUE(run("tiffinfo '" + file + "'"));
  codrel_test::bilevel_page p;
  EXPECT_TRUE(codrel_test::read_libtiff_page(file, 0, p));

  // The folder cannot take a new file: the target stays, 22003.
  const auto before = read_bytes(file);
  ::chmod(dir_.file("").c_str(), 0555);
  {
    permission_bits_obeyed obeyed;
    ASSERT_TRUE(obeyed.active());
    EXPECT_EQ(CodrelReplacePage(gray, file.c_str(), 1, 0, 0, 6, 75, &new_offset), 22003);
    EXPECT_EQ(read_bytes(file), before);
  }
  ::chmod(dir_.file("").c_str(), 0755);
  GlobalFree(one);
  GlobalFree(gray);
  char folder[MAX_PATH + 1] = {};
  GetTempPathA(sizeof folder, folder);
  int leftovers = 0;
  for (const auto& e : std::filesystem::directory_iterator(machine_.Host(folder)))
    leftovers += e.path().filename().string().rfind("qx_", 0) == 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("")))
    leftovers += e.path().filename().string().find(".qx-") != std::string::npos;
  EXPECT_EQ(leftovers, 0);
}

// The next offset of page 1's directory.
uint32_t first_next_offset(const std::string& file) {
  const auto bytes = read_bytes(file);
  uint32_t first = 0, next = 0;
  uint16_t count = 0;
  std::memcpy(&first, bytes.data() + 4, 4);
  std::memcpy(&count, bytes.data() + first, 2);
  std::memcpy(&next, bytes.data() + first + 2 + 12 * count, 4);
  return next;
}

// Hostile chains: a last directory whose next offset the file's end cuts off
// is still a page for every reader, and replacing page 1 keeps page 2; a
// single page whose next offset points past the file is rebuilt with 0.
TEST_F(TiffReplacePage, ChainEndsAndRebuiltNextOffset) {
  const std::string file = dir_.file("cut.tif");
  three_pages(dir_, "cut.tif");
  // Pages are appended in order: page 3 lies behind page 2's directory, and
  // the file is cut right after page 2's entries, before its next offset.
  std::vector<int32_t> dirs = page_offsets(file);
  ASSERT_EQ(dirs.size(), 4u);
  auto bytes = read_bytes(file);
  uint16_t count = 0;
  std::memcpy(&count, bytes.data() + dirs[2], 2);
  const size_t end_of_entries = static_cast<size_t>(dirs[2]) + 2 + 12 * count;
  ASSERT_GT(static_cast<size_t>(dirs[3]), end_of_entries);
  bytes.resize(end_of_entries);
  write_bytes(file, bytes);
  EXPECT_TRUE(run("tiffinfo '" + file + "'"));
  EXPECT_EQ(CodrelGetNumPages(file.c_str(), nullptr), 2);
  EXPECT_EQ(first_pixel(file, 2), 80);
  HGLOBAL gray = CodrelMakeDib(12, 6, 8, 100, 100);
  int32_t new_offset = 0;
  ASSERT_EQ(CodrelReplacePage(gray, file.c_str(), 1, 0, 0, 6, 75, &new_offset), 0);
  EXPECT_EQ(CodrelGetNumPages(file.c_str(), nullptr), 2);
  EXPECT_EQ(first_pixel(file, 2), 80);

  // One page whose next offset points past the end: rebuilt, its next offset is 0.
  const std::string single = dir_.file("single.tif");
  ASSERT_EQ(QxCompressDib(gray, single.c_str(), 5, 75, 0), 0);
  bytes = read_bytes(single);
  uint32_t first = 0;
  std::memcpy(&first, bytes.data() + 4, 4);
  std::memcpy(&count, bytes.data() + first, 2);
  const uint32_t beyond = static_cast<uint32_t>(bytes.size()) + 1000;
  std::memcpy(bytes.data() + first + 2 + 12 * count, &beyond, 4);
  write_bytes(single, bytes);
  ASSERT_EQ(CodrelReplacePage(gray, single.c_str(), 1, 0, 0, 6, 75, &new_offset), 0);
  EXPECT_EQ(first_next_offset(single), 0u);
  EXPECT_TRUE(run("tiffinfo -D '" + single + "'"));
  GlobalFree(gray);
}

// The number of directories libtiff finds, read with `tiffinfo -D`; -1 when
// tiffinfo reports an error.
int libtiff_pages(const std::string& file) {
  const std::string out = file + ".info";
  if (!run("(tiffinfo -D '" + file + "' > '" + out + "' 2>&1)")) return -1;
  const auto bytes = read_bytes(out);
  const std::string listing(bytes.begin(), bytes.end());
  int pages = 0;
  for (size_t at = listing.find("TIFF Directory at"); at != std::string::npos;
       at = listing.find("TIFF Directory at", at + 1))
    ++pages;
  return pages;
}

// Edits of files whose last directory lacks its next offset (the file's end
// cuts it off, wholly or in part): every edit writes the missing offset as 0
// before it appends, so the chain keeps its pages and gains nothing.
TEST_F(TiffTagEdit, CutOffChainEnd) {
  enum class edit { long_tag, short_tag, annotations, software, replace, append };
  struct Case {
    const char* name;
    int pages;      // pages of G4 data before the cut
    size_t cut;     // bytes of the last next offset cut off
    int page;       // the page edited
    edit what;
    int pages_after;
  };
  const Case cases[] = {
      {"tag on page 1 of two", 2, 4, 1, edit::long_tag, 2},
      {"tag on page 2 of two", 2, 4, 2, edit::long_tag, 2},
      {"short tag on page 1 of two", 2, 4, 1, edit::short_tag, 2},
      {"annotations on page 2, half the offset cut", 2, 2, 2, edit::annotations, 2},
      {"replace page 1 of two", 2, 4, 1, edit::replace, 2},
      {"replace page 2 of two", 2, 4, 2, edit::replace, 2},
      {"append to two", 2, 4, 0, edit::append, 3},
      {"tag on the only page", 1, 4, 1, edit::long_tag, 1},
      {"new software text on the only page", 1, 4, 1, edit::software, 1},
      {"new software text on page 2 of two", 2, 4, 2, edit::software, 2},
      {"short tag on the only page, one byte cut", 1, 1, 1, edit::short_tag, 1},
      {"append to one", 1, 4, 0, edit::append, 2},
  };
  const char* const name = "Cut-off chain end";  // 18 bytes with its NUL: stored outside the entry
  HGLOBAL page = CodrelMakeDib(64, 16, 1, 200, 200);
  {
    DibInfoRecord info;
    CodrelDibInfo(page, &info);
    auto* bits = static_cast<uint8_t*>(GlobalLock(page)) + info.BitsOffset;
    for (int y = 0; y < 16; ++y) bits[y * info.BytesPerRow + y % 8] = 0x0F;  // black steps
    GlobalUnlock(page);
  }
  const auto page_pixels = codrel_test::dib_black(page);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("cut.tif");
    std::remove(file.c_str());
    for (int p = 0; p < c.pages; ++p) ASSERT_EQ(QxCompressDib(page, file.c_str(), 4, 75, p > 0 ? 1 : 0), 0);
    // The last directory ends the file: cut its next offset.
    auto bytes = read_bytes(file);
    const std::vector<int32_t> dirs = page_offsets(file);
    ASSERT_EQ(dirs.size(), size_t(c.pages) + 1);
    uint16_t count = 0;
    std::memcpy(&count, bytes.data() + dirs.back(), 2);
    ASSERT_EQ(size_t(dirs.back()) + 2 + 12 * size_t{count} + 4, bytes.size());
    bytes.resize(bytes.size() - c.cut);
    write_bytes(file, bytes);
    ASSERT_EQ(CodrelGetNumPages(file.c_str(), nullptr), c.pages);

    int32_t offset = 0;
    switch (c.what) {
      case edit::long_tag:
        ASSERT_EQ(CodrelAddTagValue(file.c_str(), c.page, 269, 0, 0, int32_t(std::strlen(name) + 1), name, &offset), 0);
        EXPECT_EQ(get_tag(file, c.page, 269).bytes, text(name, std::strlen(name) + 1));
        EXPECT_TRUE(run("tiffinfo -D '" + file + "' 2>&1 | grep -q 'DocumentName: " + name + "'"));
        break;
      case edit::short_tag:
        ASSERT_EQ(CodrelAddTagValue(file.c_str(), c.page, 269, 0, 0, 4, "abc", &offset), 0);
        EXPECT_EQ(get_tag(file, c.page, 269).bytes, text("abc", 4));
        break;
      case edit::annotations:
        ASSERT_EQ(CodrelAddAnnos(file.c_str(), c.page, 0, 0, 9, "12345678", &offset), 0);
        EXPECT_EQ(get_tag(file, c.page, 32932).bytes, text("12345678", 9));
        break;
      case edit::software: {
        ASSERT_EQ(get_tag(file, c.page, 305).rc, 0) << "the writer's Software text";
        const char* software = "Another program, version 2";
        const auto length = int32_t(std::strlen(software) + 1);
        ASSERT_EQ(CodrelAddTagValue(file.c_str(), c.page, 305, 0, 0, length, software, &offset), 0);
        EXPECT_EQ(get_tag(file, c.page, 305).bytes, text(software, size_t(length)));
        break;
      }
      case edit::replace: {
        HGLOBAL gray = CodrelMakeDib(12, 6, 8, 100, 100);
        ASSERT_EQ(CodrelReplacePage(gray, file.c_str(), c.page, 0, 0, 6, 75, &offset), 0);
        EXPECT_EQ(get_tag(file, c.page, 258).bytes, (std::vector<uint8_t>{8, 0}));
        GlobalFree(gray);
        break;
      }
      case edit::append:
        ASSERT_EQ(QxCompressDib(page, file.c_str(), 4, 75, 1), 0);
        break;
    }
    EXPECT_EQ(libtiff_pages(file), c.pages_after);
    EXPECT_EQ(CodrelGetNumPages(file.c_str(), nullptr), c.pages_after);
    for (int p = 1; p <= c.pages_after; ++p) {
      if (c.what == edit::replace && p == c.page) continue;
      HGLOBAL dib = QxDecompImage(file.c_str(), p, 0);
      EXPECT_NE(dib, nullptr) << "page " << p;
      if (!dib) continue;
      EXPECT_EQ(codrel_test::first_difference(codrel_test::dib_black(dib), page_pixels), -1) << "page " << p;
      DibInfoRecord info{};
      EXPECT_EQ(CodrelDibInfo(dib, &info), 0);
      EXPECT_EQ(info.DPIX, 200) << "page " << p;
      EXPECT_EQ(info.DPIY, 200) << "page " << p;
      GlobalFree(dib);
    }
  }
  GlobalFree(page);
}

// Replacing a page through a symbolic link edits the file the link names, for
// a rebuilt single page and for a page replaced in place; the link stays a link.
TEST_F(TiffReplacePage, ThroughALink) {
  HGLOBAL gray = CodrelMakeDib(12, 6, 8, 100, 100);
  HGLOBAL one = CodrelMakeDib(16, 8, 1, 100, 100);
  const std::string single = dir_.file("single.tif"), multi = three_pages(dir_, "multi.tif");
  ASSERT_EQ(QxCompressDib(gray, single.c_str(), 5, 75, 0), 0);
  for (const std::string& real : {single, multi}) {
    SCOPED_TRACE(real);
    const std::string link = real + ".link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    const int32_t pages = CodrelGetNumPages(real.c_str(), nullptr);
    int32_t new_offset = 0;
    ASSERT_EQ(CodrelReplacePage(one, link.c_str(), 1, 0, 0, 4, 75, &new_offset), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ImageInfo info{};
    ASSERT_EQ(CodrelGetImageInfo(real.c_str(), 1, 0, &info), 0);
    EXPECT_EQ(info.Width, 16);
    EXPECT_EQ(CodrelGetNumPages(real.c_str(), nullptr), pages);
  }
  // QxCompressDib through a link writes the file the link names too.
  const std::string link = single + ".link";
  ASSERT_EQ(QxCompressDib(gray, link.c_str(), 6, 75, 0), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ImageInfo info{};
  ASSERT_EQ(CodrelGetImageInfo(single.c_str(), 1, 0, &info), 0);
  EXPECT_EQ(info.Compression, codrel::compression::kLzw);
  GlobalFree(gray);
  GlobalFree(one);
}

}  // namespace

namespace {

using codrel_test::tag_spec;

// A bilevel uncompressed page of 8 x `rows` pixels (one byte a row) whose strip is at `strip`.
std::vector<tag_spec> plain_page(uint32_t rows, uint32_t strip) {
  return {{256, 3, {8}}, {257, 3, {rows}}, {258, 3, {1}}, {259, 3, {1}}, {262, 3, {0}},
          {273, 4, {strip}}, {277, 3, {1}}, {278, 3, {rows}}, {279, 4, {rows}}};
}

// libtiff's samples of a page, one row after the other.
bool libtiff_samples(const std::string& file, int page_index, std::vector<uint8_t>& out, uint32_t& width,
                     uint32_t& height) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (!t) return false;
  bool ok = TIFFSetDirectory(t, static_cast<tdir_t>(page_index)) != 0;
  out.clear();
  if (ok) {
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    const tmsize_t line = TIFFScanlineSize(t);
    std::vector<uint8_t> row(static_cast<size_t>(line));
    for (uint32_t y = 0; y < height && ok; ++y) {
      ok = TIFFReadScanline(t, row.data(), y, 0) >= 0;
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  TIFFClose(t);
  return ok;
}

// The directories libtiff lists, whether or not it reports an error after them.
int libtiff_listed_pages(const std::string& file) {
  const std::string out = file + ".listing";
  run("(tiffinfo '" + file + "' > '" + out + "' 2>&1)");
  const auto bytes = read_bytes(out);
  const std::string listing(bytes.begin(), bytes.end());
  int pages = 0;
  for (size_t at = listing.find("TIFF Directory at"); at != std::string::npos;
       at = listing.find("TIFF Directory at", at + 1))
    ++pages;
  return pages;
}

}  // namespace

// A directory that shares its bytes with the header, another directory or a page's image
// data is no page to edit: tag edits and replacements refuse it and leave the file byte for
// byte, and the walk counts no directory inside the header, as libtiff counts none.
TEST_F(TiffTagEdit, DirectoriesThatOverlapOtherBytesAreNotEdited) {
  const std::vector<uint8_t> pixels(16, 0x5A);
  // Page 1's next offset is 2: inside the header.
  std::vector<uint32_t> ifds;
  std::vector<uint8_t> into_header = build_tiff(false, {plain_page(8, 8), plain_page(8, 16)}, -1, &ifds, pixels);
  const uint32_t next_at = ifds[0] + 2 + 12 * 9;
  into_header[next_at] = 2;
  into_header[next_at + 1] = into_header[next_at + 2] = into_header[next_at + 3] = 0;
  const std::string header_file = dir_.file("into-header.tif");
  write_bytes(header_file, into_header);
  EXPECT_EQ(CodrelGetNumPages(header_file.c_str(), nullptr), 1);
  EXPECT_EQ(libtiff_listed_pages(header_file), 1);

  // Page 2's directory inside page 1's strip: page 1 is as many rows as that directory
  // has bytes, its strip starting at the directory.
  build_tiff(false, {plain_page(114, 0), plain_page(8, 8)}, -1, &ifds, pixels);
  const std::vector<uint8_t> in_strip = build_tiff(false, {plain_page(114, ifds[1]), plain_page(8, 8)}, -1, &ifds, pixels);
  const std::string strip_file = dir_.file("in-strip.tif");
  write_bytes(strip_file, in_strip);
  ASSERT_EQ(CodrelGetNumPages(strip_file.c_str(), nullptr), 2);

  struct Case {
    const char* name;
    const std::string& file;
    int32_t ifd, previous;
  };
  const Case cases[] = {
      {"next offset in the header, walked", header_file, 0, 0},
      {"next offset in the header, hinted", header_file, 2, static_cast<int32_t>(ifds[0])},
      {"directory in a strip, walked", strip_file, 0, 0},
      {"directory in a strip, hinted", strip_file, static_cast<int32_t>(ifds[1]), static_cast<int32_t>(ifds[0])},
  };
  HGLOBAL white = CodrelMakeDib(8, 8, 1, 100, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = read_bytes(c.file);
    int32_t moved = -1;
    EXPECT_EQ(CodrelAddTagValue(c.file.c_str(), 2, 269, c.ifd, c.previous, 10, "0123456789", &moved), 22009);
    EXPECT_EQ(CodrelAddTagValue(c.file.c_str(), 2, 269, c.ifd, c.previous, 3, "abc", &moved), 22009);
    EXPECT_EQ(CodrelAddTagValue(c.file.c_str(), 2, 259, c.ifd, c.previous, 0, nullptr, &moved), 22009);
    EXPECT_EQ(CodrelAddAnnos(c.file.c_str(), 2, c.ifd, c.previous, 6, "annots", &moved), 22009);
    EXPECT_EQ(CodrelReplacePage(white, c.file.c_str(), 2, c.ifd, c.previous, 4, 75, &moved), 22009);
    EXPECT_EQ(read_bytes(c.file), before);
  }
  GlobalFree(white);
  // The first page of the file with the header link stays editable, and libtiff still
  // reads the file.
  int32_t moved = 0;
  EXPECT_EQ(CodrelAddTagValue(header_file.c_str(), 1, 269, 0, 0, 10, "0123456789", &moved), 0);
  EXPECT_EQ(libtiff_listed_pages(header_file), 1);
  EXPECT_EQ(CodrelGetNumPages(header_file.c_str(), nullptr), 1);
  EXPECT_EQ(get_tag(header_file, 1, 269).bytes, text("0123456789"));
}

// A replaced page takes nothing from the old page that describes how the old data was
// encoded: no predictor, sample format or sample range over the new data.
TEST_F(TiffReplacePage, EncodingTagsStayWithTheOldData) {
  enum class old_kind { grey_predictor, float_predictor };
  struct Case {
    const char* name;
    old_kind kind;
    int pages;
    int bits;          // of the new DIB
    int32_t type;      // compression of the new page
  };
  const Case cases[] = {
      {"8-bit LZW predictor page, two pages, by LZW", old_kind::grey_predictor, 2, 8, 6},
      {"8-bit LZW predictor page, one page, by LZW", old_kind::grey_predictor, 1, 8, 6},
      {"8-bit LZW predictor page by a 1-bit LZW page", old_kind::grey_predictor, 2, 1, 6},
      {"float page, two pages, by LZW", old_kind::float_predictor, 2, 8, 6},
      {"float page, one page, by LZW", old_kind::float_predictor, 1, 8, 6},
      {"float page, one page, by JPEG", old_kind::float_predictor, 1, 24, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("old.tif");
    {
      TIFF* t = TIFFOpen(file.c_str(), "wl");
      ASSERT_NE(t, nullptr);
      for (int page = 0; page < c.pages; ++page) {
        const bool floats = c.kind == old_kind::float_predictor;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 40);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 24);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, floats ? 32 : 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_PREDICTOR, floats ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 24);
        TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "kept");
        std::vector<uint8_t> row(floats ? 160 : 40);
        for (uint32_t y = 0; y < 24; ++y) {
          for (size_t x = 0; x < 40; ++x) {
            if (floats) {
              const float v = static_cast<float>(x + y) / 64.0f;
              std::memcpy(&row[4 * x], &v, 4);
            } else {
              row[x] = static_cast<uint8_t>(x * 5 + y);
            }
          }
          ASSERT_GE(TIFFWriteScanline(t, row.data(), y, 0), 0);
        }
        ASSERT_TRUE(TIFFWriteDirectory(t));
      }
      TIFFClose(t);
    }
    HGLOBAL dib = CodrelMakeDib(40, 24, c.bits, 100, 100);
    ASSERT_NE(dib, nullptr);
    DibInfoRecord info{};
    ASSERT_EQ(CodrelDibInfo(dib, &info), 0);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(dib));
    for (int32_t y = 0; y < info.Height; ++y)
      for (int32_t x = 0; x < info.BytesPerRow; ++x)
        bytes[info.BitsOffset + int64_t{y} * info.BytesPerRow + x] = static_cast<uint8_t>(x * 7 + y * 3);
    GlobalUnlock(dib);
    int32_t moved = 0;
    const int32_t rc = CodrelReplacePage(dib, file.c_str(), 1, 0, 0, c.type, 90, &moved);
    if (c.type == 9 && rc == 22005) {  // no JPEG bridge in this build
      GlobalFree(dib);
      continue;
    }
    ASSERT_EQ(rc, 0);
    for (int32_t tag : {317, 339, 340, 341})
      EXPECT_EQ(get_tag(file, 1, tag).rc, 22018) << tag;
    const tag_read name = get_tag(file, 1, 269);
    EXPECT_EQ(std::string(name.bytes.begin(), name.bytes.end()).c_str(), std::string("kept"));
    EXPECT_EQ(libtiff_pages(file), c.pages);
    EXPECT_TRUE(run("tiffcp '" + file + "' '" + file + ".copy'"));
    // libtiff reads the new page as the DIB holds it (rows top first; a lossy page only
    // by its size).
    std::vector<uint8_t> samples;
    uint32_t width = 0, height = 0;
    if (c.type == 6) {
      ASSERT_TRUE(libtiff_samples(file, 0, samples, width, height));
      EXPECT_EQ(width, 40u);
      EXPECT_EQ(height, 24u);
    }
    if (c.type == 6 && c.bits == 8) {
      const size_t line = samples.size() / 24;
      int wrong = 0;
      bytes = static_cast<uint8_t*>(GlobalLock(dib));
      for (int32_t y = 0; y < 24; ++y)
        for (size_t x = 0; x < line; ++x) {
          const uint8_t want = bytes[info.BitsOffset + int64_t{23 - y} * info.BytesPerRow + int64_t(x)];
          wrong += samples[size_t(y) * line + x] != want;
        }
      GlobalUnlock(dib);
      EXPECT_EQ(wrong, 0);
    }
    GlobalFree(dib);
  }
}

// A tag given twice counts with its first entry in every reader, as in libtiff: the size
// Codrel reports is the size the page decodes to, in Codrel and in libtiff.
TEST_F(TiffTagEdit, DuplicatedTagsCountWithTheirFirstEntry) {
  std::vector<uint8_t> strip(8 * 32, 0);
  for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<uint8_t>(i * 37);
  const std::vector<uint8_t> file_bytes =
      build_tiff(false,
                 {{{256, 3, {64}}, {256, 4, {4000}}, {257, 3, {32}}, {257, 4, {4000}}, {258, 3, {1}}, {259, 3, {1}},
                   {262, 3, {0}}, {273, 4, {8}}, {277, 3, {1}}, {278, 3, {32}}, {279, 4, {256}}}},
                 -1, nullptr, strip);
  const std::string file = dir_.file("twice.tif");
  write_bytes(file, file_bytes);
  ImageInfo info{};
  ASSERT_EQ(CodrelGetImageInfo(file.c_str(), 1, 0, &info), 0);
  EXPECT_EQ(info.Width, 64);
  EXPECT_EQ(info.Height, 32);
  HGLOBAL dib = QxDecompImage(file.c_str(), 1, 0);
  ASSERT_NE(dib, nullptr);
  DibInfoRecord d{};
  ASSERT_EQ(CodrelDibInfo(dib, &d), 0);
  EXPECT_EQ(d.Width, 64);
  EXPECT_EQ(d.Height, 32);
  GlobalFree(dib);
  std::vector<uint8_t> samples;
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(libtiff_samples(file, 0, samples, width, height));
  EXPECT_EQ(width, 64u);
  EXPECT_EQ(height, 32u);
  EXPECT_EQ(samples, strip);
  const tag_read w = get_tag(file, 1, 256);
  ASSERT_EQ(w.rc, 0);
  EXPECT_EQ(w.bytes, (std::vector<uint8_t>{64, 0}));
}

namespace {

// A page as libtiff's RGBA reader gives it, top row first; empty when libtiff
// cannot read it.
std::vector<uint32_t> libtiff_rgba(const std::string& file, int page_index, uint32_t* width_out = nullptr) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  std::vector<uint32_t> raster;
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (!t) return raster;
  uint32_t width = 0, height = 0;
  if (TIFFSetDirectory(t, static_cast<tdir_t>(page_index)) && TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) &&
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) && width > 0 && height > 0 && width * uint64_t{height} < (1u << 24)) {
    raster.resize(size_t{width} * height);
    if (!TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) raster.clear();
  }
  TIFFClose(t);
  if (width_out) *width_out = width;
  return raster;
}

// A 24-bit DIB of `width` x `height` whose colour changes along both axes.
HGLOBAL painted_colour(int32_t width, int32_t height) {
  HGLOBAL dib = CodrelMakeDib(width, height, 24, 100, 100);
  DibInfoRecord info{};
  CodrelDibInfo(dib, &info);
  auto* bits = static_cast<uint8_t*>(GlobalLock(dib)) + info.BitsOffset;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = bits + int64_t{y} * info.BytesPerRow + 3 * x;
      p[0] = static_cast<uint8_t>(x * 6);
      p[1] = static_cast<uint8_t>(y * 10);
      p[2] = static_cast<uint8_t>(x == width - 1 ? 250 : 20);  // the last column stands out in red
    }
  GlobalUnlock(dib);
  return dib;
}

void patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Where entry `index` of the little-endian directory at `ifd` begins.
size_t entry_at(uint32_t ifd, size_t index) { return ifd + 2 + 12 * index; }

// The chain made header -> second directory -> first directory: the first directory
// built, at the lowest offset, becomes page 2.
std::vector<uint8_t> second_first(std::vector<uint8_t> bytes, const std::vector<uint32_t>& ifds,
                                  size_t first_entries, size_t second_entries) {
  patch32(bytes, 4, ifds[1]);
  patch32(bytes, entry_at(ifds[1], second_entries), ifds[0]);
  patch32(bytes, entry_at(ifds[0], first_entries), 0);
  return bytes;
}

// A baseline gray JPEG stream of noise, `width` x `height`, made by libjpeg.
std::vector<uint8_t> noise_jpeg(uint32_t width, uint32_t height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(width);
  uint32_t state = 7;
  while (c.next_scanline < c.image_height) {
    for (uint8_t& b : row) {
      state = state * 1103515245u + 12345u;
      b = static_cast<uint8_t>(state >> 16);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

// A value as get_tag gives it (SHORT or LONG, little-endian).
uint32_t tag_number(const std::vector<uint8_t>& b) {
  uint32_t v = 0;
  for (size_t i = 0; i < b.size() && i < 4; ++i) v |= uint32_t{b[i]} << (8 * i);
  return v;
}

// The DIB's pixel rows as the codec decodes page `page`; empty when it cannot.
std::vector<uint8_t> codec_pixels(const std::string& file, int page) {
  HGLOBAL dib = QxDecompImage(file.c_str(), page, 0);
  if (!dib) return {};
  DibInfoRecord info{};
  CodrelDibInfo(dib, &info);
  const auto* bits = static_cast<uint8_t*>(GlobalLock(dib)) + info.BitsOffset;
  std::vector<uint8_t> out(bits, bits + int64_t{info.BytesPerRow} * info.Height);
  GlobalUnlock(dib);
  GlobalFree(dib);
  return out;
}

}  // namespace

// Edits that meet bytes they must not trust: hints an earlier edit made stale, a
// directory that lies in image data (a strip, a tile, a strip covering the header, a
// strip without its byte count), a chain that comes back on itself, values of the
// 64-bit and directory types, a tag given twice, a YCbCr page of odd width. Each edit
// either fails with the file left byte for byte, or succeeds with libtiff still
// reading every page and the pages not edited as they were.
TEST_F(TiffTagEdit, EditsCheckWhatTheyMeet) {
  const std::vector<uint8_t> pixels(16, 0x5A);
  std::vector<uint32_t> ifds;
  // Page 1 ends in a strip (or a tile) that is page 2's directory, the last of the file.
  build_tiff(false, {plain_page(114, 0), plain_page(8, 8)}, -1, &ifds, pixels);
  const std::vector<uint8_t> dir_in_strip = build_tiff(false, {plain_page(114, ifds[1]), plain_page(8, 8)}, -1, nullptr, pixels);
  const auto tiled = [](uint32_t at) {
    return std::vector<tag_spec>{{256, 3, {16}}, {257, 3, {64}}, {258, 3, {1}},  {259, 3, {1}},   {262, 3, {0}},
                                 {277, 3, {1}},  {322, 3, {16}}, {323, 3, {64}}, {324, 4, {at}}, {325, 4, {128}}};
  };
  build_tiff(false, {tiled(0), plain_page(8, 8)}, -1, &ifds, pixels);
  const std::vector<uint8_t> dir_in_tile = build_tiff(false, {tiled(ifds[1]), plain_page(8, 8)}, -1, nullptr, pixels);
  // Page 1's strip starts at offset 0: the header is part of its pixels.
  const std::vector<uint8_t> header_in_strip = build_tiff(false, {plain_page(16, 0), plain_page(8, 8)}, -1, nullptr, pixels);
  // Page 1 has no byte count: its strip reaches as far as the file, over page 2's directory.
  std::vector<tag_spec> uncounted = plain_page(8, 8);
  uncounted.pop_back();
  const std::vector<uint8_t> no_counts = build_tiff(false, {uncounted, plain_page(8, 8)}, -1, nullptr, pixels);
  const std::vector<uint8_t> looped = build_tiff(false, {plain_page(8, 8), plain_page(8, 8)}, 0, nullptr, pixels);
  // Values of type LONG8 (two of them, outside the entry) and IFD on page 1.
  std::vector<tag_spec> wide = plain_page(8, 8);
  wide.push_back({40000, 16, {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}, 2});
  wide.push_back({40001, 13, {8}});
  const std::vector<uint8_t> wide_one = build_tiff(false, {wide}, -1, nullptr, pixels);
  const std::vector<uint8_t> wide_two = build_tiff(false, {wide, plain_page(8, 8)}, -1, nullptr, pixels);
  // DocumentName and Software each given twice.
  std::vector<tag_spec> twice = plain_page(8, 8);
  twice.push_back({269, 2, {'f', 'i', 'r', 's', 't', 0}});
  twice.push_back({269, 2, {'s', 'e', 'c', 'o', 'n', 'd', 0}});
  twice.push_back({305, 2, {'o', 'n', 'e', ' ', 'a', 0}});
  twice.push_back({305, 2, {'o', 'n', 'e', ' ', 'b', 0}});
  const std::vector<uint8_t> duplicated = build_tiff(false, {twice, plain_page(8, 8)}, -1, nullptr, pixels);

  // Readers that read more than the strips' counts and the chain's directories say.
  // Page 1's single strip counts 128 bytes where its 16 rows of 16 bytes need 256:
  // libtiff and the codec read the 256, and page 2's directory lies at 136.
  std::vector<tag_spec> named = plain_page(8, 8);
  named.insert(named.begin() + 5, {269, 2, {'p', 'a', 'g', 'e', ' ', 't', 'w', 'o', 0}});
  const std::vector<tag_spec> short_count_page = {{256, 3, {16}}, {257, 3, {16}}, {258, 3, {8}},   {259, 3, {1}},
                                                  {262, 3, {1}},  {273, 4, {8}},  {277, 3, {1}},   {278, 3, {16}},
                                                  {279, 4, {128}}};
  std::vector<uint8_t> ramp(128);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> short_count = second_first(
      build_tiff(false, {named, short_count_page}, -1, &ifds, ramp), ifds, named.size(), short_count_page.size());
  EXPECT_EQ(ifds[0], 136u);
  // Page 1's StripOffsets array (two strips of one row) lies on the count and value
  // of page 2's DocumentName: strip 1 at 8 (the text's length), strip 2 the text.
  std::vector<tag_spec> two_strips = {{256, 3, {8}}, {257, 3, {2}},    {258, 3, {1}}, {259, 3, {1}},
                                      {262, 3, {0}}, {273, 4, {8, 8}}, {277, 3, {1}}, {278, 3, {1}},
                                      {279, 3, {1, 1}}};
  std::vector<tag_spec> lettered = plain_page(8, 8);
  lettered.insert(lettered.begin() + 5, {269, 2, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 0}});
  std::vector<uint8_t> values_on_entries = build_tiff(false, {two_strips, lettered}, -1, &ifds, pixels);
  patch32(values_on_entries, entry_at(ifds[0], 5) + 8, static_cast<uint32_t>(entry_at(ifds[1], 5) + 4));
  // A sub-image (SubIFDs, or an Exif directory) of page 1 whose strip is page 2's directory.
  const auto sub_strip_over = [&](uint16_t pointer) {
    std::vector<tag_spec> with_sub = plain_page(8, 8);
    with_sub.push_back({pointer, 4, {0}});
    build_tiff(false, {with_sub, plain_page(8, 8), plain_page(114, 0)}, -1, &ifds, pixels);
    with_sub.back().values = {ifds[2]};
    std::vector<uint8_t> b =
        build_tiff(false, {with_sub, plain_page(8, 8), plain_page(114, ifds[1])}, -1, &ifds, pixels);
    patch32(b, entry_at(ifds[1], 9), 0);  // page 2 ends the chain
    return b;
  };
  const std::vector<uint8_t> sub_ifd = sub_strip_over(330), exif = sub_strip_over(34665);
  // Page 1's StripOffsets as LONG8 (outside the entry) or as BYTE, at page 2's directory.
  const auto strip_offset_typed = [&](uint16_t type) {
    std::vector<tag_spec> p1 = plain_page(114, 0);
    p1[5] = type == 16 ? tag_spec{273, 16, {0, 0}, 1} : tag_spec{273, type, {0}};
    build_tiff(false, {p1, plain_page(8, 8)}, -1, &ifds, pixels);
    p1[5].values[0] = ifds[1];
    return build_tiff(false, {p1, plain_page(8, 8)}, -1, &ifds, pixels);
  };
  const std::vector<uint8_t> long8_offsets = strip_offset_typed(16), byte_offsets = strip_offset_typed(1);
  EXPECT_LT(ifds[1], 256u);
  // An old-style JPEG page whose interchange stream, without a length, starts at
  // page 2's directory.
  const auto stream_over = [&] {
    std::vector<tag_spec> p1 = plain_page(8, 8);
    p1[3] = {259, 3, {6}};
    p1.push_back({513, 4, {0}});
    build_tiff(false, {p1, plain_page(8, 8)}, -1, &ifds, pixels);
    p1.back().values = {ifds[1]};
    return build_tiff(false, {p1, plain_page(8, 8)}, -1, &ifds, pixels);
  };
  const std::vector<uint8_t> old_jpeg_stream = stream_over();
  // Page 2's directory inside page 1's: at its 12th byte, its count the high half of
  // page 1's first value, its entries page 1's entries 1-8, its next offset page 1's
  // last tag and type (past the end: the chain ends). Only the two directories meet;
  // the strip, without a count for page 2, is the file's last 8 bytes.
  std::vector<tag_spec> nested = plain_page(8, 0);
  nested.insert(nested.begin(), {254, 4, {8u << 16}});
  std::vector<uint8_t> dir_in_dir = build_tiff(false, {nested}, -1, &ifds);
  patch32(dir_in_dir, entry_at(ifds[0], 6) + 8, static_cast<uint32_t>(dir_in_dir.size()));
  patch32(dir_in_dir, entry_at(ifds[0], nested.size()), ifds[0] + 12);
  dir_in_dir.insert(dir_in_dir.end(), pixels.begin(), pixels.begin() + 8);

  // Readers that look past the end of the file, where an edit appends: page 1's next
  // directory holds 10 entries of which the file has 3; page 1's Exif directory
  // lies 40 bytes past the end.
  std::vector<uint8_t> cut_next = build_tiff(false, {plain_page(8, 8)}, -1, &ifds, pixels);
  {
    const uint32_t at = static_cast<uint32_t>(cut_next.size());
    cut_next.insert(cut_next.end(), {10, 0});
    for (uint8_t i = 0; i < 3; ++i) cut_next.insert(cut_next.end(), {i, 1, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0});
    patch32(cut_next, entry_at(ifds[0], 9), at);
  }
  std::vector<tag_spec> with_exif = plain_page(8, 8);
  with_exif.push_back({34665, 4, {0}});
  std::vector<uint8_t> exif_past_end = build_tiff(false, {with_exif}, -1, &ifds, pixels);
  patch32(exif_past_end, entry_at(ifds[0], 9) + 8, static_cast<uint32_t>(exif_past_end.size() + 40));
  // An old-style JPEG page whose stream is its strip, without a length, its strip's
  // count 100 where the stream runs some 3 KB: page 2's directory lies in its scan data.
  const std::vector<uint8_t> jpeg = noise_jpeg(64, 48);
  ASSERT_GT(jpeg.size(), 1000u);
  std::vector<uint8_t> long_stream;
  {
    const std::vector<tag_spec> p1 = {{256, 3, {64}}, {257, 3, {48}}, {258, 3, {8}},   {259, 3, {6}},
                                      {262, 3, {1}},  {273, 4, {8}},  {277, 3, {1}},   {278, 3, {48}},
                                      {279, 4, {100}}, {513, 4, {8}}};
    const std::vector<tag_spec> p2 = plain_page(8, 8);
    long_stream = build_tiff(false, {p1, p2}, -1, &ifds, jpeg);
    size_t at = (8 + jpeg.size() / 2) & ~size_t{1};
    while (long_stream[at - 1] == 0xFF) at += 2;
    const size_t n = 2 + 12 * p2.size() + 4;
    std::copy(long_stream.begin() + ifds[1], long_stream.begin() + ifds[1] + n, long_stream.begin() + at);
    patch32(long_stream, entry_at(ifds[0], p1.size()), static_cast<uint32_t>(at));
  }
  // A Group 4 page whose strip count is of a type the codec's reader does not take
  // (SSHORT, SLONG, LONG8), before page 2.
  std::vector<uint8_t> g4_strip;
  {
    HGLOBAL bilevel = CodrelMakeDib(64, 32, 1, 100, 100);
    DibInfoRecord info{};
    CodrelDibInfo(bilevel, &info);
    auto* bits = static_cast<uint8_t*>(GlobalLock(bilevel)) + info.BitsOffset;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < info.BytesPerRow; ++x) bits[y * info.BytesPerRow + x] = static_cast<uint8_t>(y * 37 + x * 11);
    GlobalUnlock(bilevel);
    const std::string g4 = dir_.file("g4.tif");
    ASSERT_EQ(QxCompressDib(bilevel, g4.c_str(), 4, 75, 0), 0);
    GlobalFree(bilevel);
    const auto whole = read_bytes(g4);
    const uint32_t at = tag_number(get_tag(g4, 1, 273).bytes), count = tag_number(get_tag(g4, 1, 279).bytes);
    ASSERT_LE(uint64_t{at} + count, whole.size());
    g4_strip.assign(whole.begin() + at, whole.begin() + at + count);
  }
  const auto counted_as = [&](uint16_t type) {
    const uint32_t count = static_cast<uint32_t>(g4_strip.size());
    const std::vector<tag_spec> p1 = {
        {256, 3, {64}}, {257, 3, {32}}, {258, 3, {1}},  {259, 3, {4}},
        {262, 3, {0}},  {273, 4, {8}},  {277, 3, {1}},  {278, 3, {32}},
        type == 16 ? tag_spec{279, 16, {count, 0}, 1} : tag_spec{279, type, {count}}, {293, 4, {0}}};
    return build_tiff(false, {p1, plain_page(8, 8)}, -1, nullptr, g4_strip);
  };
  const std::vector<uint8_t> sshort_counts = counted_as(8), slong_counts = counted_as(9), long8_counts = counted_as(16);
  // Page 2's strip is the next-offset field of page 1's directory, which links it.
  build_tiff(false, {plain_page(8, 8), plain_page(4, 0)}, -1, &ifds, pixels);
  const std::vector<uint8_t> next_in_strip = build_tiff(
      false, {plain_page(8, 8), plain_page(4, static_cast<uint32_t>(entry_at(ifds[0], 9)))}, -1, nullptr, pixels);

  const std::string file = dir_.file("edit.tif");
  std::vector<int32_t> stale;  // the page offsets before the in-place replacement
  HGLOBAL white = CodrelMakeDib(8, 8, 1, 100, 100);
  HGLOBAL odd = painted_colour(37, 23);
  const auto three_replaced = [&] {
    three_pages(dir_, "edit.tif");
    stale = page_offsets(file);
    int32_t moved = 0;
    HGLOBAL grey = CodrelMakeDib(12, 6, 8, 100, 100);
    EXPECT_EQ(CodrelReplacePage(grey, file.c_str(), 2, stale[2], stale[1], 6, 75, &moved), 0);
    GlobalFree(grey);
  };
  const auto bytes = [&](const std::vector<uint8_t>& b) { return [&, b] { write_bytes(file, b); }; };
  const auto append = [&] { return QxCompressDib(white, file.c_str(), 4, 75, 1); };
  const auto long_tag = [&](int32_t page) {
    return [&, page] {
      int32_t moved = 0;
      return CodrelAddTagValue(file.c_str(), page, 269, 0, 0, 10, "0123456789", &moved);
    };
  };
  const auto replace = [&](int32_t page) {
    return [&, page] {
      int32_t moved = 0;
      return CodrelReplacePage(white, file.c_str(), page, 0, 0, 4, 75, &moved);
    };
  };
  const auto delete_tag = [&](int32_t tag) {
    return [&, tag] {
      int32_t moved = 0;
      return CodrelAddTagValue(file.c_str(), 1, tag, 0, 0, 0, nullptr, &moved);
    };
  };
  const auto delete_name = [&](int32_t page) {
    return [&, page] {
      int32_t moved = 0;
      return CodrelAddTagValue(file.c_str(), page, 269, 0, 0, 0, nullptr, &moved);
    };
  };
  const auto tag_is = [&](int32_t page, int32_t tag, const char* value) {
    return [&, page, tag, value] {
      const tag_read r = get_tag(file, page, tag);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()).c_str(), std::string(value));
    };
  };
  const auto annos = [&](int32_t page) {
    return [&, page] {
      int32_t moved = 0;
      return CodrelAddAnnos(file.c_str(), page, 0, 0, 6, "annos", &moved);
    };
  };
  // An IPTC record and Photoshop resources set on page `page` of what `make` made.
  const std::vector<uint8_t> iptc = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00};
  const std::vector<uint8_t> resources = text("8BIM\x04\x04\0\0\0\0\0\0", 12);
  const auto described = [&](std::function<void()> make, int32_t page) {
    return [&, make, page] {
      make();
      int32_t moved = 0;
      EXPECT_EQ(CodrelAddTagValue(file.c_str(), page, 34377, 0, 0, int32_t(resources.size()), resources.data(), &moved), 0);
      EXPECT_EQ(CodrelAddTagValue(file.c_str(), page, 33723, 0, 0, int32_t(iptc.size()), iptc.data(), &moved), 0);
    };
  };
  const auto records_kept = [&](int32_t page) {
    return [&, page] {
      EXPECT_EQ(get_tag(file, page, 33723).bytes, iptc);
      EXPECT_EQ(get_tag(file, page, 34377).bytes, resources);
    };
  };
  const auto nothing = [] {};

  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<int32_t()> edit;
    int32_t rc;                    // what the edit answers
    int pages;                     // libtiff's count afterwards
    std::vector<int> kept;         // page indexes whose pixels stay as they were
    std::function<void()> check;   // more after a success
  };
  const Case cases[] = {
      {"tag with hints from before an in-place replacement", three_replaced,
       [&] {
         int32_t moved = 0;
         return CodrelAddTagValue(file.c_str(), 3, 269, stale[3], stale[2], 10, "0123456789", &moved);
       },
       0, 3, {0, 1, 2}, tag_is(3, 269, "0123456789")},
      {"annotations with hints from before an in-place replacement", three_replaced,
       [&] {
         int32_t moved = 0;
         return CodrelAddAnnos(file.c_str(), 3, stale[3], stale[2], 6, "annos", &moved);
       },
       0, 3, {0, 1, 2}, tag_is(3, 32932, "annos")},
      {"replaced page's old hints", three_replaced,
       [&] {
         int32_t moved = 0;
         return CodrelAddTagValue(file.c_str(), 2, 269, stale[2], stale[1], 10, "0123456789", &moved);
       },
       0, 3, {0, 1, 2}, tag_is(2, 269, "0123456789")},
      {"replace with hints from before an in-place replacement", three_replaced,
       [&] {
         int32_t moved = 0;
         return CodrelReplacePage(white, file.c_str(), 3, stale[3], stale[2], 4, 75, &moved);
       },
       0, 3, {0, 1}, [&] { EXPECT_EQ(get_tag(file, 3, 259).bytes, (std::vector<uint8_t>{4, 0})); }},
      {"append after a last directory in page 1's strip", bytes(dir_in_strip), append, 22007, 2, {0, 1}, nothing},
      {"append after a last directory in page 1's tile", bytes(dir_in_tile), append, 22007, 2, {0, 1}, nothing},
      {"tag on page 2, its directory in page 1's tile", bytes(dir_in_tile), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"tag on page 1 whose strip covers the header", bytes(header_in_strip), long_tag(1), 22009, 2, {0, 1}, nothing},
      {"replace page 1 whose strip covers the header", bytes(header_in_strip), replace(1), 22009, 2, {0, 1}, nothing},
      {"append at the front over a strip covering the header", bytes(header_in_strip),
       [&] {
         const std::string single = dir_.file("single.tif");
         std::remove(single.c_str());
         EXPECT_EQ(QxCompressDib(white, single.c_str(), 4, 75, 0), 0);
         return codrel::append_tiff_page(single.c_str(), 1, file.c_str(), 1);
       },
       11006, 2, {0, 1}, nothing},
      {"tag on page 2 inside page 1's uncounted strip", bytes(no_counts), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"replace page 2 inside page 1's uncounted strip", bytes(no_counts), replace(2), 22009, 2, {0, 1}, nothing},
      {"replace page 1 of a looped chain", bytes(looped), replace(1), 22009, 2, {0, 1}, nothing},
      {"tag on page 1 of a looped chain", bytes(looped), long_tag(1), 22009, 2, {0, 1}, nothing},
      {"tag on page 2 of a looped chain", bytes(looped), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"LONG8 and IFD values, page rebuilt", bytes(wide_one), replace(1), 0, 1, {}, nothing},
      {"LONG8 and IFD values, page replaced in place", bytes(wide_two), replace(1), 0, 2, {1}, nothing},
      {"tag on page 2, its directory in page 1's strip past a short count", bytes(short_count), long_tag(2), 22009, 2,
       {0, 1}, nothing},
      {"tag deleted on page 2 in page 1's strip past a short count", bytes(short_count), delete_name(2), 22009, 2,
       {0, 1}, nothing},
      {"tag on page 2 whose entries hold page 1's strip offsets", bytes(values_on_entries), long_tag(2), 22009, 2,
       {0, 1}, nothing},
      {"tag deleted on page 2 whose entries hold page 1's strip offsets", bytes(values_on_entries), delete_name(2),
       22009, 2, {0, 1}, nothing},
      {"tag on page 2 under a SubIFD's strip", bytes(sub_ifd), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"tag deleted on page 2 under a SubIFD's strip", bytes(sub_ifd), delete_name(2), 22009, 2, {0, 1}, nothing},
      {"tag on page 2 under an Exif directory's strip", bytes(exif), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"tag on page 2 under LONG8 strip offsets", bytes(long8_offsets), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"tag deleted on page 2 under LONG8 strip offsets", bytes(long8_offsets), delete_name(2), 22009, 2, {0, 1},
       nothing},
      {"tag on page 2 under BYTE strip offsets", bytes(byte_offsets), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"tag on page 2 under an old-style JPEG stream without a length", bytes(old_jpeg_stream), long_tag(2), 22009, 2,
       {0, 1}, nothing},
      {"tag deleted on page 2 under an old-style JPEG stream without a length", bytes(old_jpeg_stream),
       delete_name(2), 22009, 2, {0, 1}, nothing},
      {"tag on page 1 whose next directory runs past the end", bytes(cut_next), long_tag(1), 22009, 1, {0}, nothing},
      {"annotations on page 1 whose next directory runs past the end", bytes(cut_next), annos(1), 22009, 1, {0},
       nothing},
      {"append after a next directory running past the end", bytes(cut_next), append, 22007, 1, {0}, nothing},
      {"tag on page 1 whose Exif directory lies past the end", bytes(exif_past_end), long_tag(1), 22009, 1, {0},
       nothing},
      {"annotations on page 1 whose Exif directory lies past the end", bytes(exif_past_end), annos(1), 22009, 1, {0},
       nothing},
      {"tag on page 2 in an old-style JPEG stream past its strip's count", bytes(long_stream), long_tag(2), 22009, 2,
       {0, 1}, nothing},
      {"annotations on page 2 in an old-style JPEG stream past its strip's count", bytes(long_stream), annos(2), 22009,
       2, {0, 1}, nothing},
      {"replace page 2 in an old-style JPEG stream past its strip's count", bytes(long_stream), replace(2), 22009, 2,
       {0, 1}, nothing},
      {"append after page 2 in an old-style JPEG stream past its strip's count", bytes(long_stream), append, 22007, 2,
       {0, 1}, nothing},
      {"tag on page 2 beside a strip counted in SSHORT", bytes(sshort_counts), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"tag on page 2 beside a strip counted in SLONG", bytes(slong_counts), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"tag on page 2 beside a strip counted in LONG8", bytes(long8_counts), long_tag(2), 22009, 2, {0, 1}, nothing},
      {"append beside a strip counted in SSHORT", bytes(sshort_counts), append, 22007, 2, {0, 1}, nothing},
      {"tag on page 2 whose strip is page 1's next offset", bytes(next_in_strip), long_tag(2), 22009, 2, {0, 1},
       nothing},
      {"replace in place keeps IPTC and Photoshop records", described([&] { three_pages(dir_, "edit.tif"); }, 2),
       replace(2), 0, 3, {0, 2}, records_kept(2)},
      {"rebuilt page keeps IPTC and Photoshop records",
       described([&] { EXPECT_EQ(QxCompressDib(white, file.c_str(), 4, 75, 0), 0); }, 1), replace(1), 0, 1, {},
       records_kept(1)},
      {"tag deleted on page 2 whose directory lies in page 1's", bytes(dir_in_dir),
       [&] {
         int32_t moved = 0;
         return CodrelAddTagValue(file.c_str(), 2, 257, 0, 0, 0, nullptr, &moved);
       },
       22009, 2, {0, 1}, nothing},
      {"a tag given twice deleted", bytes(duplicated), delete_tag(269), 0, 2, {0, 1},
       [&] { EXPECT_EQ(get_tag(file, 1, 269).rc, 22018); }},
      {"a tag given twice set", bytes(duplicated),
       [&] {
         int32_t moved = 0;
         const int32_t rc = CodrelAddTagValue(file.c_str(), 1, 305, 0, 0, 6, "three", &moved);
         return rc != 0 ? rc : CodrelAddTagValue(file.c_str(), 1, 305, 0, 0, 0, nullptr, &moved);
       },
       0, 2, {0, 1}, [&] { EXPECT_EQ(get_tag(file, 1, 305).rc, 22018); }},
      {"odd-width YCbCr page", [&] { three_pages(dir_, "edit.tif"); },
       [&] {
         int32_t moved = 0;
         return CodrelReplacePage(odd, file.c_str(), 2, 0, 0, 9, 90, &moved);
       },
       0, 3, {0, 2},
       [&] {
         EXPECT_EQ(get_tag(file, 2, 256).bytes, (std::vector<uint8_t>{37, 0}));
         uint32_t width = 0;
         const std::vector<uint32_t> rgba = libtiff_rgba(file, 1, &width);
         ASSERT_EQ(width, 37u);
         ASSERT_EQ(rgba.size(), 37u * 23u);
         for (uint32_t y = 0; y < 23; ++y) {
           EXPECT_GT(TIFFGetR(rgba[y * 37 + 36]), 200u) << "row " << y << ": the last column is red";
           EXPECT_LT(TIFFGetR(rgba[y * 37 + 34]), 80u) << "row " << y;
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(file.c_str());
    c.make();
    const auto before = read_bytes(file);
    std::vector<std::vector<uint32_t>> pages_before;
    std::vector<std::vector<uint8_t>> codec_before;
    for (int p = 0; p < 3; ++p) {
      pages_before.push_back(libtiff_rgba(file, p));
      codec_before.push_back(codec_pixels(file, p + 1));
    }
    const int32_t rc = c.edit();
    EXPECT_EQ(rc, c.rc);
    if (rc != 0) {
      EXPECT_EQ(read_bytes(file), before) << "a failed edit leaves the file byte for byte";
      continue;
    }
    EXPECT_EQ(libtiff_listed_pages(file), c.pages);
    EXPECT_EQ(CodrelGetNumPages(file.c_str(), nullptr), c.pages);
    for (int p : c.kept) {
      EXPECT_FALSE(pages_before[size_t(p)].empty()) << "page " << p + 1;
      EXPECT_EQ(libtiff_rgba(file, p), pages_before[size_t(p)]) << "page " << p + 1;
      EXPECT_EQ(codec_pixels(file, p + 1), codec_before[size_t(p)]) << "page " << p + 1;
    }
    c.check();
  }
  // The 64-bit values come back as they were; the directory offset is left out.
  for (const auto& source : {wide_one, wide_two}) {
    write_bytes(file, source);
    int32_t moved = 0;
    ASSERT_EQ(CodrelReplacePage(white, file.c_str(), 1, 0, 0, 4, 75, &moved), 0);
    int32_t order = 0, type = 0, count = 0;
    void* value = nullptr;
    ASSERT_EQ(CodrelGetTiffTagValue(file.c_str(), 1, 0, 40000, &order, &type, &count, &value), 0);
    EXPECT_EQ(type, 16);
    ASSERT_EQ(count, 2);
    const uint32_t want[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    EXPECT_EQ(std::memcmp(value, want, 16), 0);
    std::free(value);
    EXPECT_EQ(get_tag(file, 1, 40001).rc, 22018);
  }
  GlobalFree(white);
  GlobalFree(odd);
}

// An edit that runs out of disk answers the disk's error (a replacement 22003, not a
// memory failure; a tag or annotation 22015; an append 22007) and leaves the file byte
// for byte, its length included: whatever it had appended goes again.
TEST_F(TiffReplacePage, AFullDiskAnswersTheDisksError) {
  const std::string small = dir_.file("small");
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  if (::mount("codrelfull", small.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: the full disk is not tried";
  struct unmount {
    std::string at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount_at_end{small};
  const std::string file = three_pages(dir_, "small/t.tif");
  {
    struct statvfs space {};
    ASSERT_EQ(::statvfs(small.c_str(), &space), 0);
    const uint64_t available = uint64_t{space.f_bavail} * space.f_frsize;
    ASSERT_GT(available, 16384u);
    std::vector<uint8_t> filler(available - 8192, 0x11);
    write_bytes(small + "/filler", filler);
  }
  // Noise that LZW cannot shrink: far more than the 8 KiB left.
  HGLOBAL noise = CodrelMakeDib(200, 200, 8, 100, 100);
  DibInfoRecord info{};
  ASSERT_EQ(CodrelDibInfo(noise, &info), 0);
  auto* bits = static_cast<uint8_t*>(GlobalLock(noise)) + info.BitsOffset;
  uint32_t state = 12345;
  for (int64_t i = 0; i < int64_t{info.BytesPerRow} * info.Height; ++i) {
    state = state * 1103515245u + 12345u;
    bits[i] = static_cast<uint8_t>(state >> 16);
  }
  GlobalUnlock(noise);
  const std::vector<uint8_t> big(40000, 'x');
  const auto offsets = page_offsets(file);

  struct Case {
    const char* name;
    std::function<int32_t()> edit;
    int32_t rc;
  };
  const Case cases[] = {
      {"replace page 2 in place",
       [&] {
         int32_t moved = 0;
         return CodrelReplacePage(noise, file.c_str(), 2, 0, 0, 6, 75, &moved);
       },
       22003},
      {"tag set on page 2",
       [&] {
         int32_t moved = 0;
         return CodrelAddTagValue(file.c_str(), 2, 269, 0, 0, int32_t(big.size()), big.data(), &moved);
       },
       22015},
      {"tag set on page 1 with hints",
       [&] {
         int32_t moved = 0;
         return CodrelAddTagValue(file.c_str(), 1, 305, offsets[1], 0, int32_t(big.size()), big.data(), &moved);
       },
       22015},
      {"annotations on page 3",
       [&] {
         int32_t moved = 0;
         return CodrelAddAnnos(file.c_str(), 3, 0, 0, int32_t(big.size()), big.data(), &moved);
       },
       22015},
      {"append uncompressed", [&] { return QxCompressDib(noise, file.c_str(), 5, 75, 1); }, 22007},
      {"append LZW", [&] { return QxCompressDib(noise, file.c_str(), 6, 75, 1); }, 22007},
      {"page copied in at the front",
       [&] {
         const std::string source = dir_.file("noise.tif");
         EXPECT_EQ(QxCompressDib(noise, source.c_str(), 5, 75, 0), 0);
         return codrel::append_tiff_page(source.c_str(), 1, file.c_str(), 1);
       },
       11008},
  };
  const auto before = read_bytes(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.edit(), c.rc);
    const auto after = read_bytes(file);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "the file is as it was";
  }
  // A new file that cannot be finished is not left behind.
  const std::string fresh = small + "/new.tif";
  EXPECT_EQ(QxCompressDib(noise, fresh.c_str(), 5, 75, 1), 22007);
  EXPECT_NE(::access(fresh.c_str(), F_OK), 0);
  GlobalFree(noise);
  std::remove((small + "/filler").c_str());  // room for tiffinfo's listing
  EXPECT_EQ(libtiff_pages(file), 3);
  for (int p = 1; p <= 3; ++p) EXPECT_EQ(first_pixel(file, p), 40 * p);
}

// A file of the machine with a second name: the machine's writer detaches the name
// written by copying the file first, which needs room. Whatever room is left, an
// append keeps the file as it was or appends its page whole, and the second name
// keeps the file as it was; a file that cannot be opened is neither emptied nor deleted.
TEST_F(TiffReplacePage, AnAppendToAFileWithASecondNameOnAFullDisk) {
  const std::string docs = machine_.Host("C:\\docs").string();
  std::error_code ec;
  std::filesystem::create_directories(docs, ec);
  if (::mount("codrelnames", docs.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: the full disk is not tried";
  struct unmount {
    std::string at;
    ~unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount_at_end{docs};
  const std::string file = "C:\\docs\\a.tif", host = docs + "/a.tif", other = docs + "/b.tif";
  HGLOBAL little = CodrelMakeDib(8, 8, 1, 100, 100);
  HGLOBAL pages[3];
  for (int k = 0; k < 3; ++k) {
    pages[k] = CodrelMakeDib(100, 40, 8, 100, 100);
    DibInfoRecord info{};
    CodrelDibInfo(pages[k], &info);
    std::memset(static_cast<uint8_t*>(GlobalLock(pages[k])) + info.BitsOffset, 40 * (k + 1),
                size_t(info.BytesPerRow) * 40);
    GlobalUnlock(pages[k]);
  }
  // No room, one block and two blocks, each less than the file; then room for both
  // the copy and the page.
  for (const uint64_t room : {uint64_t{0}, uint64_t{4096}, uint64_t{8192}, uint64_t{65536}}) {
    SCOPED_TRACE(room);
    std::remove(host.c_str());
    for (HGLOBAL page : pages) ASSERT_EQ(QxCompressDib(page, file.c_str(), 5, 75, 1), 0);
    ASSERT_EQ(::link(host.c_str(), other.c_str()), 0);
    const auto original = read_bytes(host);
    if (room < 65536) {
      ASSERT_GT(original.size(), room);
    }
    {
      struct statvfs left {};
      ASSERT_EQ(::statvfs(docs.c_str(), &left), 0);
      const uint64_t available = uint64_t{left.f_bavail} * left.f_frsize;
      if (available > room) write_bytes(docs + "/filler", std::vector<uint8_t>(available - room, 0x22));
    }
    const int32_t rc = QxCompressDib(little, file.c_str(), 4, 75, 1);
    std::remove((docs + "/filler").c_str());
    EXPECT_EQ(read_bytes(other), original) << "the second name keeps the file";
    std::remove(other.c_str());
    if (room == 65536) {
      EXPECT_EQ(rc, 0) << "with room the page goes in";
    }
    if (rc != 0) {
      EXPECT_EQ(rc, 22007);
      EXPECT_EQ(read_bytes(host), original) << "a failed append leaves the file as it was";
    } else {
      EXPECT_NE(room, 0u);
      EXPECT_EQ(CodrelGetNumPages(file.c_str(), nullptr), 4);
      for (int p = 1; p <= 3; ++p) EXPECT_EQ(first_pixel(file, p), 40 * p);
    }
  }
  GlobalFree(little);
  for (HGLOBAL page : pages) GlobalFree(page);
}
