// What Rastora's tests share: DIB handles as the 32-bit values clients pass,
// the bytes of memory blocks and files, small bilevel DIBs, ImageMagick run
// as a shell command, and a fixture base holding one Rastora object on a
// fresh machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codec/codrel.h"
#include "com/runtime.h"
#include "component_client.h"
#include "machine/testing.h"
#include "rastora/rastora.h"
#include "tvxtest/files.h"
#include "win32/globalmem.h"

namespace rastora_test {

using component_test::B;
using component_test::F;
using component_test::L;
using component_test::S;

// Rastora's dual interface.
inline const IID kIRastora = com::guid("{26C849CD-17D0-40BB-B033-633F59B0700B}");

// A DIB handle as the 32-bit value of the interface, and back.
inline int32_t long_of(HGLOBAL h) { return static_cast<int32_t>(globalmem::handle_value(h)); }
inline HGLOBAL handle_of(int32_t v) { return globalmem::handle_from_value(static_cast<uint32_t>(v)); }

// The first `n` bytes of a memory block (0: all of them).
inline std::vector<uint8_t> block_bytes(HGLOBAL h, size_t n = 0) {
  auto* p = static_cast<const uint8_t*>(GlobalLock(h));
  std::vector<uint8_t> v(p, p + (n ? n : GlobalSize(h)));
  GlobalUnlock(h);
  return v;
}

inline std::vector<uint8_t> file_bytes(const std::string& file) { return tvxtest::ReadByteVector(file); }

// A 1-bit DIB, white, with the listed pixels black.
inline HGLOBAL bilevel(int32_t w, int32_t h, int32_t dpi_x, int32_t dpi_y,
                       std::vector<std::pair<int, int>> black = {}) {
  HGLOBAL d = CodrelMakeDib(w, h, 1, dpi_x, dpi_y);
  DibInfoRecord info{};
  CodrelDibInfo(d, &info);
  auto* p = static_cast<uint8_t*>(GlobalLock(d));
  for (auto [x, y] : black)
    p[info.BitsOffset + int64_t(h - 1 - y) * info.BytesPerRow + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
  GlobalUnlock(d);
  return d;
}

// Runs a shell command quietly; its exit status.
inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A fixture base: one Rastora object on a fresh machine, which the fixtures
// make and release in their own SetUp and TearDown (COM initialized around
// it); the error of the last operation asked early-bound, operations called
// by name.
class RastoraHolder : public machine::test::MachineTest {
 protected:
  // Counts the live memory blocks (what TearDown compares against), then
  // registers Rastora and makes the object.
  void make_object() {
    handles_ = globalmem::live_handles();
    ASSERT_EQ(com::register_server(RASTORA_LIBRARY), S_OK);
    ASSERT_EQ(com::create_instance("Qx_Image_Decomp.Rastora", kIRastora, r_.put_void()), S_OK);
  }
  void release_object() {
    r_.reset();
    com::unregister_server(RASTORA_LIBRARY);
  }

  // Number and extra info of the newest error of the last operation; the
  // extra info of the error list's entry `index` when one is given.
  int32_t number() {
    int32_t n = 0;
    r_->GetLastErrorNumber(&n);
    return n;
  }
  std::string extra(int32_t index = -1) {
    BSTR s = nullptr;
    if (index < 0)
      r_->GetLastErrorExtraInfo(&s);
    else
      r_->GetErrorListExtraInfo(index, &s);
    std::string out = s ? com::narrow(s) : "";
    SysFreeString(s);
    return out;
  }
  // An operation member called by name: its Val.
  bool call(const char* name, std::vector<VARIANT> args) {
    return component_test::Client(r_.get()).ok(name, std::move(args));
  }

  // The host path of a Windows path, and an image file ImageMagick makes
  // there: `convert <args> <file>`.
  std::string host(const std::string& win) const { return machine_.Host(win).string(); }
  void make(const std::string& win, const std::string& args) {
    ASSERT_EQ(run("convert " + args + " '" + host(win) + "'"), 0) << args;
  }

  com::ComPtr<IRastora> r_;
  size_t handles_ = 0;
};

}  // namespace rastora_test
