/*
 * Lets a run fail on purpose at one chosen change, or kill itself at a named point. BeginAction
 * counts actions up to the armed one and ties it to the calling thread; Change then counts that
 * thread's changes and returns the armed code at the chosen one, or 0 for go on. One mutex-guarded
 * State carries the counts between them, and EndAction closes the window.
 */
#include "machine/fault.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace machine::fault {

namespace {

struct State {
  std::mutex mu;  // guards everything below
  std::optional<Spec> spec;
  int64_t actions = 0;
  bool active = false;  // the armed action runs
  std::thread::id thread;
  int64_t changes = 0;
  bool failed = false;
  std::string failed_change;  // kind + '\n' + what of the change that failed
};

// Set while a spec is armed: changes of an unarmed process take no lock.
std::atomic<bool> g_armed{false};

// The first call reads the environment; until then g_armed is false and Change lets everything
// pass.
State& Get() {
  static State* state = [] {
    auto* s = new State;  // lives to the end of the process: changes may come from exit handlers
    if (const char* text = std::getenv("TARVEX_NATIVE_FAULT"); text && *text) {
      s->spec = ParseSpec(text);
      // A switch that cannot be read arms nothing, and says so rather than run as if unset.
      if (!s->spec)
        std::fprintf(stderr, "TARVEX_NATIVE_FAULT=%s refused: expected N, N.M, N:CODE or N.M:CODE (N, M from 1)\n",
                     text);
    }
    g_armed = s->spec.has_value();
    return s;
  }();
  return *state;
}

bool ParseNumber(std::string_view text, int64_t& out) {
  // Eighteen digits fit int64_t, so nothing overflows; from_chars takes a minus sign, hence the
  // test for out >= 0 below.
  if (text.empty() || text.size() > 18) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

}  // namespace

// Takes the code off first, then splits at the dot: "2.3:5" gives code 5, action 2, change 3. Code
// 0 is refused because Change returns 0 for no failure.
std::optional<Spec> ParseSpec(std::string_view text) {
  Spec spec;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    int64_t code = 0;
    if (!ParseNumber(text.substr(colon + 1), code) || code == 0 || code > 0xFFFFFFFFll) return std::nullopt;
    spec.code = static_cast<uint32_t>(code);
    text = text.substr(0, colon);
  }
  const size_t dot = text.find('.');
  if (!ParseNumber(text.substr(0, dot), spec.action) || spec.action < 1) return std::nullopt;
  if (dot != std::string_view::npos && (!ParseNumber(text.substr(dot + 1), spec.change) || spec.change < 1))
    return std::nullopt;
  return spec;
}

void Arm(std::optional<Spec> spec) {
  State& s = Get();
  std::lock_guard lock(s.mu);
  s.spec = spec;
  s.actions = 0;
  s.active = false;
  s.failed = false;
  g_armed = spec.has_value();
}

std::optional<Spec> Armed() {
  State& s = Get();
  std::lock_guard lock(s.mu);
  return s.spec;
}

void BeginAction() {
  // Get() comes before the g_armed test, since its first call reads the environment and sets the
  // flag.
  State& s = Get();
  if (!g_armed) return;
  std::lock_guard lock(s.mu);
  // Arm may have cleared the spec between the flag test and the lock.
  if (!s.spec) return;
  if (++s.actions != s.spec->action) return;
  s.active = true;
  s.thread = std::this_thread::get_id();
  s.changes = 0;
  s.failed = false;
  s.failed_change.clear();
}

void EndAction() {
  State& s = Get();
  if (!g_armed) return;
  std::lock_guard lock(s.mu);
  if (s.active && s.thread == std::this_thread::get_id()) s.active = false;
}

uint32_t Change(std::string_view kind, std::string_view what) {
  if (!g_armed) return 0;
  State& s = Get();
  std::lock_guard lock(s.mu);
  if (!s.spec || !s.active || s.thread != std::this_thread::get_id()) return 0;
  std::string key(kind);
  key += '\n';
  key += what;
  // A retry of the failed change fails again with the same code, while other changes pass and are
  // no longer counted.
  if (s.failed) return key == s.failed_change ? s.spec->code : 0;
  if (++s.changes != s.spec->change) return 0;
  s.failed = true;
  s.failed_change = std::move(key);
  return s.spec->code;
}

void KillPoint(std::string_view name) {
  static const std::string armed = [] {
    const char* text = std::getenv("TARVEX_NATIVE_KILL");
    return std::string(text ? text : "");
  }();
  // SIGKILL cannot be caught, so no exit handler or destructor runs.
  if (!armed.empty() && armed == name) std::raise(SIGKILL);
}

}  // namespace machine::fault
