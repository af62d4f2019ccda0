// Writes the seed corpus of the array fuzz target into the folder given: sound arrays of
// numbers, strings and VARIANTs of one and two dimensions, passed by value and by reference.
#include <cstdio>
#include <fstream>
#include <string>

#include "array_input.h"
#include "com/variant.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  int n = 0;
  auto write = [&](const array_fuzz::Input& in) {
    std::ofstream(folder + "/array" + std::to_string(n++), std::ios::binary) << array_fuzz::encode(in);
  };
  struct Kind {
    VARTYPE vt;
    uint16_t features;
    uint32_t size;
  } kinds[] = {{VT_I4, 0, 4},         {VT_R8, 0, 8},
               {VT_UI1, 0, 1},        {VT_BSTR, FADF_BSTR, sizeof(BSTR)},
               {VT_VARIANT, FADF_VARIANT, sizeof(VARIANT)}};
  for (const Kind& k : kinds)
    for (uint8_t mode : {0, 1, 8})
      for (VARTYPE target : {VARTYPE{VT_I4}, VARTYPE{VT_BSTR}, VARTYPE{VT_VARIANT}, VARTYPE(VT_ARRAY | k.vt)}) {
        array_fuzz::Input in;
        in.mode = mode;
        in.vt = k.vt;
        in.target = target;
        in.dims = 1;
        in.features = static_cast<uint16_t>(FADF_HAVEVARTYPE | k.features);
        in.element_size = k.size;
        in.stored_type = k.vt;
        in.bounds = {{3, 1}};
        if (!k.features) in.data = std::string(3 * k.size, '\x11');
        write(in);
        in.dims = 2;
        in.bounds = {{2, 0}, {2, -1}};
        write(in);
      }
  return 0;
}
