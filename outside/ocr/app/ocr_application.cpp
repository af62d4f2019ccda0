// The outside OCR application: a local server program that takes bracketed
// commands one at a time, reads each input's pages at its "[SCAN_MULTIPAGE]",
// recognizes them with Tesseract at "[OCR]" and writes their text in UTF-8
// to the "[OUTPUT]" file, whatever format was asked for.
//
//   readiris.exe /RegServer     registers the program as the local server
//                               of the application class (LocalServer32); it
//                               must lie on one of the machine's drives to be
//                               started
//   readiris.exe /UnregServer   removes that registration
//   readiris.exe -Embedding S   serves the client waiting on socket S
//
// TARVEX_OCR_APPLICATION_LOG names a file that gets a line "START" when the
// program starts and then every command it receives, one a line.
// TARVEX_OCR_APPLICATION_FAULT makes it misbehave (tests):
//   "refuse"   it ends at once without serving;
//   "hang"     it never serves;
//   "fail:N"   its N-th command (from 1) is not carried out (result 0);
//   "crash:N"  it ends while its N-th command is being carried out.
// With TARVEX_OCR_APPLICATION_FAULT_STARTS=K the fault affects only the
// first K starts that the log file records.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "com/local_server.h"
#include "machine/codepage.h"
#include "machine/paths.h"
#include "ocr/drs_engine.h"
#include "ocr/ocr_application.h"
#include "win32/files.h"
#include "win32/registry.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct fault {
  std::string kind;
  int command = 0;
};

int count_starts(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  int starts = 0;
  while (std::getline(in, line)) starts += line == "START";
  return starts;
}

fault read_fault(const std::string& log) {
  fault f;
  const std::string text = env("TARVEX_OCR_APPLICATION_FAULT");
  if (text.empty()) return f;
  const std::string starts = env("TARVEX_OCR_APPLICATION_FAULT_STARTS");
  // The start being made is already in the log.
  if (!starts.empty() && !log.empty() && count_starts(log) > std::atoi(starts.c_str())) return f;
  const size_t colon = text.find(':');
  f.kind = text.substr(0, colon);
  if (colon != std::string::npos) f.command = std::atoi(text.c_str() + colon + 1);
  return f;
}

void append_log(const std::string& log, const std::string& line) {
  if (log.empty()) return;
  std::ofstream(log, std::ios::app) << line << '\n';
}

// A Windows path through the machine's drive map; a host path as it is.
std::string host_path(const std::string& name) {
  DWORD error = 0;
  return win32::HostPathOf(name.c_str(), &error);
}

// The text between "(" and ")" of a command, split at commas.
std::vector<std::string> arguments(const std::string& command) {
  std::vector<std::string> out;
  const size_t open = command.find('('), close = command.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return out;
  std::string inner = command.substr(open + 1, close - open - 1);
  std::stringstream in(inner);
  std::string part;
  while (std::getline(in, part, ',')) {
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    out.push_back(part);
  }
  return out;
}

class application {
 public:
  explicit application(std::string log) : log_(std::move(log)), fault_(read_fault(log_)) {}

  HRESULT command(const std::u16string& text, int32_t* result) {
    const std::string command = machine::cp::Utf16ToUtf8(text);
    append_log(log_, command);
    ++count_;
    if (fault_.kind == "crash" && fault_.command == count_) std::_Exit(9);
    *result = fault_.kind == "fail" && fault_.command == count_ ? 0 : carry_out(command);
    return S_OK;
  }

 private:
  int32_t carry_out(const std::string& command) {
    const std::string name = command.substr(0, command.find(']') + 1);
    const std::vector<std::string> args = arguments(command);
    if (name == "[NEW_DOCUMENT]") {
      pages_.clear();
      inputs_.clear();
      return 1;
    }
    if (name == "[INPUT]") {
      if (args.empty()) return 0;
      // A name may hold commas only where the caller replaced it: take all.
      inputs_.push_back(command.substr(command.find('(') + 1, command.rfind(')') - command.find('(') - 1));
      return 1;
    }
    if (name == "[SCAN_MULTIPAGE]") return inputs_.empty() ? 0 : read_pages(inputs_.back());
    if (name == "[LANGUAGE_OCR]") {
      if (args.empty()) return 0;
      const int code = std::atoi(args[0].c_str());
      numeric_ = code == 26;
      no_dictionary_ = code == 27;
      if (code != 26 && code != 27) {
        const char* lang = drs_language_name(code);
        if (!lang) return 0;
        language_ = lang;
      }
      return 1;
    }
    if (name == "[OUTPUT]") {
      if (args.empty()) return 0;
      output_ = args[0];
      return 1;
    }
    if (name == "[OCR]") return recognize();
    static const char* const kKnown[] = {"[AUTO_ORIENTATION]", "[PAGE_DESKEW]", "[PAGEANALYSIS]", "[DOTMATRIX]",
                                         "[PITCH]", "[SMOOTH]", "[INTERLEARN]", "[DISPLAY_PROGRESS]",
                                         "[DISABLEWNGWRONGRESOL]", "[FMTTEXT]", "[INCLUDEGRAPHICS]", "[PDF_PARAMS]"};
    for (const char* k : kKnown)
      if (name == k) return 1;
    return 0;
  }

  int32_t read_pages(const std::string& name) {
    const std::string path = host_path(name);
    if (path.empty()) return 0;
    int32_t read = 0;
    l_int32 format = IFF_UNKNOWN;
    if (findFileFormat(path.c_str(), &format) == 0 && format >= IFF_TIFF && format <= IFF_TIFF_JPEG) {
      size_t offset = 0;
      do {
        PIX* pix = pixReadFromMultipageTiff(path.c_str(), &offset);
        if (!pix) break;
        pages_.emplace_back(pix);
        ++read;
      } while (offset != 0);
    } else if (PIX* pix = pixRead(path.c_str())) {
      pages_.emplace_back(pix);
      read = 1;
    }
    return read > 0 ? 1 : 0;
  }

  int32_t recognize() {
    if (output_.empty()) return 0;
    tesseract::TessBaseAPI api;
    std::vector<std::string> names{"debug_file"}, values{"/dev/null"};
    if (no_dictionary_) {
      names.insert(names.end(), {"load_system_dawg", "load_freq_dawg"});
      values.insert(values.end(), {"0", "0"});
    }
    if (api.Init(nullptr, language_.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) != 0) return 0;
    if (numeric_) api.SetVariable("tessedit_char_whitelist", "0123456789");
    std::string text;
    for (const auto& page : pages_) {
      api.SetImage(page.get());
      if (pixGetXRes(page.get()) <= 0) api.SetSourceResolution(300);
      std::unique_ptr<char[]> t(api.GetUTF8Text());
      if (!t) return 0;
      text += t.get();
    }
    const std::string path = host_path(output_);
    if (path.empty()) return 0;
    return machine::ReplaceFileContents(path, text) == 0 ? 1 : 0;
  }

  struct pix_free {
    void operator()(PIX* p) const { pixDestroy(&p); }
  };
  std::string log_;
  fault fault_;
  int count_ = 0;
  std::vector<std::string> inputs_;
  std::vector<std::unique_ptr<PIX, pix_free>> pages_;
  std::string output_;
  std::string language_ = "eng";
  bool numeric_ = false;
  bool no_dictionary_ = false;
};

int register_server(bool add) {
  const std::string key = "CLSID\\" + com::guid_to_string(clsid_ocr_application());
  if (!add) {
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (key + "\\LocalServer32").c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, key.c_str());
    return 0;
  }
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  HKEY h = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, (key + "\\LocalServer32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &h, nullptr) != ERROR_SUCCESS)
    return 1;
  // The layer starts programs of the machine's drives: a program installed
  // there registers its Windows path.
  const std::string host(self, size_t(n));
  const std::string windows = machine::HostToWindowsUtf8(host);
  const std::string value = machine::cp::Utf8ToAnsi(windows.empty() ? host : windows);
  const LONG rc = RegSetValueExA(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(h);
  return rc == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "/RegServer" || a == "-RegServer") return register_server(true);
    if (a == "/UnregServer" || a == "-UnregServer") return register_server(false);
  }
  const std::string log = env("TARVEX_OCR_APPLICATION_LOG");
  append_log(log, "START");
  const fault f = read_fault(log);
  if (f.kind == "refuse") return 3;
  if (f.kind == "hang")
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
  application app(log);
  return com::serve_local_server(argc, argv, [&app](const std::u16string& text, int32_t* result) {
    return app.command(text, result);
  });
}
