/*
 * Splits command lines into arguments and builds them again under the platform's backslash and
 * quote rules. ReadArgument is the one scanner behind the splitting functions: it starts on an
 * argument's first character, so callers skip separators before it. EscapeCommandLineValue is its
 * inverse, and quoting and joining build on it, so text escaped here reads back unchanged.
 */
#include "win32/cmdline.h"

namespace win32 {
namespace {

// Control characters count as separators too. The cast matters: where char is signed, bytes from
// 0x80 up would be negative and split UTF-8 text.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Reads one argument from `i` (on its first character) to its end; `out` receives its text
// when given.
size_t ReadArgument(std::string_view line, size_t i, std::string* out) {
  const size_t n = line.size();
  bool quoted = false;
  while (i < n && (quoted || !IsSeparator(line[i]))) {
    if (line[i] == '\\') {
      size_t run = 0;
      while (i < n && line[i] == '\\') ++run, ++i;
      if (i < n && line[i] == '"') {
        // Backslashes are special just before a quote, where each pair gives one. Three and a
        // quote give one backslash and a literal quote; two and a quote give one backslash, and
        // the quote toggles quoting.
        if (out) out->append(run / 2, '\\');
        if (run % 2 == 1) {
          if (out) *out += '"';
          ++i;
        }
        // With an even run the quote is read by the next turn and keeps its meaning.
      } else if (out) {
        out->append(run, '\\');
      }
      continue;
    }
    // The quote itself is dropped. One left unclosed makes the argument run to the end of the
    // line.
    if (line[i] == '"')
      quoted = !quoted;
    else if (out)
      *out += line[i];
    ++i;
  }
  return i;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = command_line.size();
  for (;;) {
    while (i < n && IsSeparator(command_line[i])) ++i;
    if (i >= n) return args;
    std::string arg;
    i = ReadArgument(command_line, i, &arg);
    args.push_back(std::move(arg));
  }
}

std::string EscapeCommandLineValue(std::string_view value, bool before_quote) {
  std::string out;
  out.reserve(value.size() + 2);
  size_t run = 0;  // backslashes just written
  for (char c : value) {
    if (c == '"') {
      out.append(run + 1, '\\');  // the run doubled, and one more for the quote itself
      out += '"';
      run = 0;
      continue;
    }
    run = c == '\\' ? run + 1 : 0;
    out += c;
  }
  if (before_quote) out.append(run, '\\');
  return out;
}

std::string QuoteArgument(std::string_view argument, bool always) {
  // An empty argument needs its pair of quotes, or it would vanish when the line is split.
  bool plain = !always && !argument.empty();
  for (char c : argument)
    if (IsSeparator(c) || c == '"') plain = false;
  if (plain) return std::string(argument);
  return "\"" + EscapeCommandLineValue(argument, true) + "\"";
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& a : arguments) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(a);
  }
  return line;
}

size_t FirstArgumentEnd(std::string_view command_line) {
  size_t i = 0;
  while (i < command_line.size() && IsSeparator(command_line[i])) ++i;
  // The result is an offset into the raw line, past any closing quote; a blank line gives its
  // size.
  return ReadArgument(command_line, i, nullptr);
}

void SplitProgramToken(std::string_view line, std::string& program, std::string& rest) {
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsSeparator(line[i])) ++i;
  // Cleared before `line` is read, so `line` must not view the storage of `program`.
  program.clear();
  size_t end = ReadArgument(line, i, &program);
  while (end < n && IsSeparator(line[end])) ++end;
  // The rest is kept raw, with its quotes and backslashes, so it can still be split later.
  rest = std::string(line.substr(end));
}

}  // namespace win32
