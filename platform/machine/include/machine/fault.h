// Fault injection for tests and trials by hand: one native action of the setup engine fails
// at one of its changes of the machine.
//
// The switch is the environment variable TARVEX_NATIVE_FAULT, read once when first needed,
// as "N" or "N.M", optionally followed by ":CODE". The N-th counted action of the process
// (counted from 1) fails at its M-th change (default 1) with the Win32 error CODE (default 5):
// that change, and every later attempt at the very same change within the action (its
// retries), fails before touching anything. Other changes go on.
//
// The layer calls Change() just before each change it makes: one folder level created or
// removed, one file written, copied, moved, deleted or given attributes, one registry key
// created or deleted, one value written or deleted, one service or data-source change. Only
// changes made on the thread that runs the armed action count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace machine::fault {

struct Spec {
  int64_t action = 0;  // from 1
  int64_t change = 1;  // from 1
  uint32_t code = 5;
};

// "N", "N.M", "N:CODE", "N.M:CODE" (decimal, N and M from 1); nullopt for anything else.
std::optional<Spec> ParseSpec(std::string_view text);

// Replaces the switch (nullopt: off) and starts the action count again.
void Arm(std::optional<Spec> spec);
// The switch in force (the environment's until Arm is called).
std::optional<Spec> Armed();

// A counted action starts (and ends) on the calling thread. Nested actions and undo runs
// are not counted: their callers do not call these.
void BeginAction();
void EndAction();

// Before a change: 0 to go on, else the error code the change fails with. `kind` and
// `what` name the change ("file.copy", the target path), so that a retry is recognised.
uint32_t Change(std::string_view kind, std::string_view what);

// A named moment at which a test ends the process as a kill from outside would (SIGKILL): the
// environment variable TARVEX_NATIVE_KILL names the moment, read once when first needed. Unset,
// or naming another moment: nothing happens.
void KillPoint(std::string_view name);

// Counts one action for its lifetime.
class ActionScope {
 public:
  explicit ActionScope(bool counted) : counted_(counted) {
    if (counted_) BeginAction();
  }
  ~ActionScope() {
    if (counted_) EndAction();
  }
  ActionScope(const ActionScope&) = delete;
  ActionScope& operator=(const ActionScope&) = delete;

 private:
  bool counted_;
};

}  // namespace machine::fault
