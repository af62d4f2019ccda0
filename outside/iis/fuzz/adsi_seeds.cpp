// Writes the seed corpus of the web-server object path fuzz target into the folder given: the
// paths an administration script walks, one "<op><class>\t<path>" per line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: adsi_seeds CORPUS\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  std::filesystem::create_directories(corpus);
  const char* seeds[] = {
      "NIIsWebService\tlocalhost/w3svc\nGIIsWebServer\t1\nGIIsWebVirtualDir\tRoot\n",
      "NIIsWebVirtualDir\tlocalhost/W3SVC/1/Root\nCIIsWebVirtualDir\tApp\n",
      "NIIsWebService\tweb2/w3svc\nGIIsWebServer\t1\n",
      "NIIsWebServer\tlocalhost/w3svc/1\nGIIsWebVirtualDir\tRoot/../../2\n",
      "NIIsWebService\telsewhere/w3svc\nNIIsWebService\tlocalhost/msftpsvc\nNIIsWebService\t/w3svc\n",
      "NIIsWebService\tlocalhost/w3svc/\nGIIsWebServer\t1//Root\nGIIsWebVirtualDir\t1/Root/\n",
  };
  int n = 0;
  for (const char* seed : seeds) std::ofstream(corpus / ("paths" + std::to_string(n++)), std::ios::binary) << seed;
  return 0;
}
