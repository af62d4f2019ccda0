#include "win32/cmdline.h"

namespace win32 {

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = command_line.size();
  for (;;) {
    while (i < n && static_cast<unsigned char>(command_line[i]) <= ' ') ++i;
    if (i >= n) return args;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || static_cast<unsigned char>(command_line[i]) > ' ')) {
      if (command_line[i] == '"')
        quoted = !quoted;
      else
        arg += command_line[i];
      ++i;
    }
    args.push_back(std::move(arg));
  }
}

void SplitProgramToken(std::string_view line, std::string& program, std::string& rest) {
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t end;
  if (i < n && line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    program = std::string(line.substr(i + 1, (close == std::string_view::npos ? n : close) - i - 1));
    end = close == std::string_view::npos ? n : close + 1;
  } else {
    end = i;
    while (end < n && line[end] != ' ' && line[end] != '\t') ++end;
    program = std::string(line.substr(i, end - i));
  }
  while (end < n && (line[end] == ' ' || line[end] == '\t')) ++end;
  rest = std::string(line.substr(end));
}

}  // namespace win32
