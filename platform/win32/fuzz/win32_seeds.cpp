// Writes the seed corpora of the layer's fuzz targets into the folder given:
//   win32_seeds CORPUS wininit    "wininit.ini" files with rename and delete lines
//   win32_seeds CORPUS urlcache   download cache indexes ("@@" stands for the test server, "##" for
//                                 the cache folder, "%%" for a host file beside the machine)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: win32_seeds CORPUS wininit|urlcache\n");
    return 2;
  }
  const fs::path corpus = argv[1];
  const std::string kind = argv[2];
  fs::create_directories(corpus);
  std::vector<std::string> seeds;
  if (kind == "wininit") {
    seeds = {
        "[Rename]\r\nC:\\Windows\\System\\new.dll=C:\\Temp\\new.dll\r\nNUL=C:\\Temp\\old.tmp\r\n",
        "[rename]\nnul=C:\\TEMP\\OLD.TMP\n  C:\\Windows\\Setup.exe  =  C:\\Temp\\Setup.exe \n",
        "; kept by setup\n[Other]\nC:\\x=C:\\Temp\\new.dll\n[Rename]\nC:\\Windows\\a.dll=C:\\Temp\\missing.dll\n",
        "[Rename]\nC:\\..\\..\\outside.txt=C:\\Temp\\new.dll\nNUL=C:\\..\\outside.txt\n",
    };
  } else if (kind == "urlcache") {
    seeds = {
        "@@/a.bin\t##a[1].bin\t\"e1\"\tTue, 15 Nov 1994 08:12:31 GMT\n",
        "@@/other.bin\t##o[1].bin\t\"x\"\t\n@@/a.bin\tC:\\Windows\\win.ini\t\t"
        "Tue, 15 Nov 1994 08:12:31 GMT\n",
        "@@/a.bin\tC:\\..\\outside.txt\t\"e0\"\t\n",
        "@@/a.bin\t\t\t\n\n\t\t\t\n",
        "@@/a.bin\t%%\t\"e0\"\t\n",
        "@@/a.bin\t%%\t\t\n%%\t%%\t\t\n",
    };
  } else {
    return 2;
  }
  for (size_t i = 0; i < seeds.size(); ++i)
    std::ofstream(corpus / (kind + std::to_string(i)), std::ios::binary) << seeds[i];
  return 0;
}
