// The download cache index over arbitrary bytes: the index file, its "@@" standing for the
// address of a small web server of this process on 127.0.0.1 and "##" for the Windows path of
// the cache folder and "%%" for the host path of a file beside the machine, read by a download of
// "@@/a.bin" to the cache. The server answers "304 Not Modified" to a request that carries a
// validator and the file with a validator otherwise, so that both the reuse of a cached copy and
// the rewrite of the index are reached; then the entries are forgotten (DeleteUrlCacheEntryA).
// The file beside the machine keeps its bytes whatever the index says, and nothing new appears
// beside the machine: a write outside the machine is a finding.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#include "fuzz_machine.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "win32/urlmon.h"

namespace fs = std::filesystem;

namespace {

std::string g_base, g_cache_folder;
fs::path g_index, g_cache, g_outside;
const char kOutsideText[] = "beside the machine";

// The names beside the machine and the outside file's bytes: what no index may change.
std::string Beside() {
  std::string seen;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_outside.parent_path(), ec))
    if (entry.path() != machine::Root()) seen += entry.path().filename().string() + "\n";
  std::ifstream in(g_outside, std::ios::binary);
  seen += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return seen;
}

void Serve(int listener) {
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const bool conditional = request.find("If-None-Match") != std::string::npos ||
                             request.find("If-Modified-Since") != std::string::npos;
    const std::string reply = conditional
                                  ? "HTTP/1.1 304 Not Modified\r\nETag: \"e1\"\r\nConnection: close\r\n\r\n"
                                  : "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nLast-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
                                    "Content-Length: 5\r\nConnection: close\r\n\r\nhello";
    size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = ::write(client, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(client);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  machine::fuzz::UseOwnMachine("url_cache_fuzzer");
  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  g_base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  std::thread(Serve, listener).detach();
  std::string folder = win32::InternetCacheFolder();
  g_cache_folder = folder;
  g_cache = machine::ResolveAnsi(folder).host;
  folder.pop_back();
  g_index = machine::ResolveAnsi(folder).host.parent_path() / "cache-index.txt";
  g_outside = machine::Root().parent_path() / "outside.txt";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string index(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; (at = index.find("@@", at)) != std::string::npos; at += g_base.size())
    index.replace(at, 2, g_base);
  for (size_t at = 0; (at = index.find("##", at)) != std::string::npos; at += g_cache_folder.size())
    index.replace(at, 2, g_cache_folder);
  const std::string outsidePath = g_outside.string();
  for (size_t at = 0; (at = index.find("%%", at)) != std::string::npos; at += outsidePath.size())
    index.replace(at, 2, outsidePath);
  std::error_code ec;
  fs::remove_all(g_cache, ec);
  fs::create_directories(g_cache, ec);
  std::ofstream(g_cache / "a[1].bin") << "hello";
  std::ofstream(g_outside, std::ios::binary | std::ios::trunc) << kOutsideText;
  static const std::string before = Beside();
  fs::create_directories(g_index.parent_path(), ec);
  std::ofstream(g_index, std::ios::binary) << index;
  char file[260] = {};
  URLDownloadToCacheFileA(nullptr, (g_base + "/a.bin").c_str(), file, sizeof file, 0, nullptr);
  if (Beside() != before) machine::fuzz::Finding("the download wrote beside the machine");
  // Forgetting the entries: the index is read again and a file it names may go, never one
  // beside the machine.
  std::ofstream(g_index, std::ios::binary) << index;
  DeleteUrlCacheEntryA((g_base + "/a.bin").c_str());
  DeleteUrlCacheEntryA(index.substr(0, index.find('\t')).c_str());
  if (Beside() != before) machine::fuzz::Finding("forgetting the entries changed what is beside the machine");
  return 0;
}
