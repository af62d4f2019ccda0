/*
 * Creates COM objects that live in a program of their own and talks to them over a Unix socket. On
 * the client side local_server_class_object reads the command line from the registry and returns a
 * factory; its CreateInstance starts the program, waits for it to connect and wraps the connection
 * in a proxy, whose Call sends one text and waits for one answer. On the server side
 * serve_local_server connects back to the path after -Embedding and answers requests in turn until
 * the connection fails or closes. Both sides must keep the same framing: a byte count, the UTF-16
 * text, then two 32-bit integers back.
 */
#include "com/local_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "com/guid.h"
#include "com/hresult.h"
#include "com/ref_counted.h"
#include "com/variant.h"
#include "machine/waits.h"
#include "win32/cmdline.h"
#include "win32/process.h"
#include "win32/registry.h"

namespace {

// A time limit, or its override from the environment.
int timeout_ms(const char* variable, int fallback) {
  // An unset or empty variable gives the fallback. A negative number lifts the limit where the
  // value goes to read_all.
  if (const char* v = std::getenv(variable); v && *v) return std::atoi(v);
  return fallback;
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error result here instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Reads `size` bytes; false on end, error, or when `wait` milliseconds pass
// first (-1: no limit); *timed_out tells the last.
bool read_all(int fd, void* data, size_t size, int wait, bool* timed_out) {
  auto* p = static_cast<uint8_t*>(data);
  const auto started = std::chrono::steady_clock::now();
  // The deadline covers the whole read and not each piece, so data that trickles in does not
  // extend it.
  const auto deadline = started + std::chrono::milliseconds(wait < 0 ? 0 : wait);
  while (size > 0) {
    int left = -1;
    if (wait >= 0) {
      left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count());
      if (left <= 0) {
        if (timed_out) *timed_out = true;
        return false;
      }
    }
    // In slices, each after the process's wait question: a cancelled run does not wait for a
    // server that never answers.
    if (machine::WaitGivesUp(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  started)
                                 .count())) {
      // Giving up counts as a timeout, so Call reports RPC_E_TIMEOUT for it too.
      if (timed_out) *timed_out = true;
      return false;
    }
    pollfd pfd{fd, POLLIN, 0};
    // A slice lasts 100 ms or what is left, if less: 250 ms are waited as about 100, 100 and 50.
    // An empty slice or a signal leads back to the checks above.
    const int ready = ::poll(&pfd, 1, left < 0 || left > 100 ? 100 : left);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return false;
    const ssize_t n = ::recv(fd, p, size, 0);
    // Zero means that the other side has closed; a message cut off in the middle is a failure as
    // well.
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// The proxy of a server object: the connection, and the interface asked for.
class proxy final : public com::RefCounted<proxy, ILocalServerCall> {
 public:
  proxy(int fd, const IID& iid) : fd_(fd), iid_(iid) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // The interface asked for at creation is answered with the same ILocalServerCall pointer as
    // the other two.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_) {
      *out = static_cast<ILocalServerCall*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  HRESULT Call(BSTR text, int32_t* result) override {
    if (!result) return E_POINTER;
    if (fd_ < 0) return RPC_E_DISCONNECTED;
    // The count is in bytes: 3 characters give 6. A null or empty BSTR gives 0, and then no text
    // follows.
    const uint32_t bytes = SysStringLen(text) * 2;
    if (!write_all(fd_, &bytes, sizeof bytes) || (bytes && !write_all(fd_, text, bytes))) return disconnect();
    int32_t answer[2] = {0, 0};
    bool timed_out = false;
    // The connection is closed after a timeout too; otherwise a late answer would be read as the
    // answer to the next call.
    if (!read_all(fd_, answer, sizeof answer, timeout_ms("TARVEX_COM_CALL_TIMEOUT_MS", 300000), &timed_out))
      return timed_out ? (disconnect(), RPC_E_TIMEOUT) : disconnect();
    *result = answer[1];
    // The first integer is the handler's HRESULT and the second its result. *result is written
    // only once both have arrived.
    return answer[0];
  }

 private:
  friend class com::RefCounted<proxy, ILocalServerCall>;  // only the last Release deletes it
  ~proxy() {
    if (fd_ >= 0) ::close(fd_);
  }
  HRESULT disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return RPC_E_DISCONNECTED;
  }
  int fd_;
  IID iid_;
};

std::string read_default(const std::string& key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char buffer[2048] = {};
  // One byte is held back so that the text ends in a zero even if the stored value does not. A
  // failed read gives an empty string, which local_server_class_object takes as not registered.
  DWORD size = sizeof buffer - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(buffer) : std::string();
}

// Starts the program and waits for its connection on a new socket.
HRESULT activate(const std::string& command_line, int& connection) {
  static std::atomic<uint32_t> counter{0};
  // The process id and a counter give each activation its own path, also when several threads
  // activate at once.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("tvx-com-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".sock"))
                               .string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array; a longer path is refused here, so the copy below fits with
  // its terminator.
  if (path.size() >= sizeof address.sun_path) return E_FAIL;
  std::strcpy(address.sun_path, path.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return E_FAIL;
  ::unlink(path.c_str());
  // A leftover file at the path would make bind fail, hence the unlink before it. Listening before
  // the program starts means that its connect finds the socket ready, however early it comes.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
    ::close(listener);
    return E_FAIL;
  }
  // serve_local_server in the started program looks for the path right after -Embedding.
  // CreateProcessA may write to the command line, so it gets a string of its own.
  std::string line = command_line + " -Embedding " + win32::QuoteArgument(path, true);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  HRESULT hr = S_OK;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    hr = CO_E_SERVER_EXEC_FAILURE;
  } else {
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::milliseconds(timeout_ms("TARVEX_COM_START_TIMEOUT_MS", 30000));
    connection = -1;
    while (connection < 0) {
      pollfd pfd{listener, POLLIN, 0};
      // The short wait lets the loop notice between polls that the program has ended or the time
      // is up.
      if (::poll(&pfd, 1, 20) > 0) {
        connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        continue;
      }
      // A program that ended, or one that never connects, fails the activation.
      const auto now = std::chrono::steady_clock::now();
      if (WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0 || now > deadline ||
          machine::WaitGivesUp(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count())) {
        hr = CO_E_SERVER_EXEC_FAILURE;
        break;
      }
    }
    // Closing the handles does not end the program, and an accepted connection stays open after
    // the listener and its path are gone.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  ::close(listener);
  ::unlink(path.c_str());
  return hr;
}

// Holds only the command line. No program runs until CreateInstance, and each successful
// CreateInstance has started one of its own.
class class_object final : public com::RefCounted<class_object, IClassFactory> {
 public:
  explicit class_object(std::string command_line) : command_line_(std::move(command_line)) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    int connection = -1;
    if (const HRESULT hr = activate(command_line_, connection); FAILED(hr)) return hr;
    // The proxy is created with one reference, QueryInterface adds the caller's and Release drops
    // the first. The proxy then lives, with its socket, as long as the caller holds it.
    auto* p = new proxy(connection, iid);
    const HRESULT hr = p->QueryInterface(iid, object);
    p->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  friend class com::RefCounted<class_object, IClassFactory>;  // only the last Release deletes it
  ~class_object() = default;
  std::string command_line_;
};

}  // namespace

namespace com {

HRESULT local_server_class_object(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  const std::string command_line = read_default("CLSID\\" + guid_to_string(clsid) + "\\LocalServer32");
  // A missing key, a failed read and an empty value all end here as an unregistered class.
  if (command_line.empty()) return REGDB_E_CLASSNOTREG;
  auto* factory = new class_object(command_line);
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

int serve_local_server(int argc, char** argv, const local_call_handler& handler) {
  std::string path;
  // The bound i + 1 < argc makes sure that an argument follows the switch; if the switch occurs
  // twice, the last one counts.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-Embedding") == 0 || std::strcmp(argv[i], "/Embedding") == 0) path = argv[i + 1];
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return 2;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return 2;
  }
  for (;;) {
    uint32_t bytes = 0;
    // There is no time limit, since a client may stay idle between calls. UTF-16 text cannot have
    // an odd byte count, and the cap of 16 MiB keeps a wrong count from causing a huge allocation.
    if (!read_all(fd, &bytes, sizeof bytes, -1, nullptr) || bytes % 2 != 0 || bytes > (1u << 24)) break;
    std::u16string text(bytes / 2, u'\0');
    if (bytes && !read_all(fd, text.data(), bytes, -1, nullptr)) break;
    int32_t answer[2] = {0, 0};
    // The order matters: Call returns the first integer as its HRESULT and stores the second in
    // *result.
    answer[0] = handler(text, &answer[1]);
    if (!write_all(fd, answer, sizeof answer)) break;
  }
  ::close(fd);
  return 0;
}

}  // namespace com
