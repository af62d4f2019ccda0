// Setup listings of arbitrary bytes, read as the setup builder reads them: the codes of [Setup]
// checked, the listing parsed and the result written as a compiled script. A listing the builder
// cannot take is refused with the line of its first problem, or by the writer.
#include <cstdint>
#include <string>

#include "Listing.h"
#include "rtl/exceptions.h"
#include "script/CompiledScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    tvxbuild::CheckListingCodes(text);
  } catch (const tvxbuild::ListingError&) {
  }
  try {
    (void)tarvex::WriteCompiledScript(tvxbuild::ParseListing(text, "fuzz.tvs"));
  } catch (const tvxbuild::ListingError&) {
  } catch (const rtl::EConvertError&) {
    // The compiled form cannot carry the value (a line break in it, a reserved name): the writer
    // refuses it, and the builder reports that refusal.
  }
  return 0;
}
