// The pool without forms: shows answer from a queue of scripted results.
#include "script/DialogPool.h"

#include <deque>
#include <mutex>
#include <utility>

#include "dialogs/WizardServicesImpl.h"
#include "script/EngineGlobals.h"

namespace tarvex {

namespace {

// Window handles of dialogs shown without waiting: a fixed base plus the key's number.
constexpr int32_t kWindowHandleBase = 0x10000;

struct PoolState {
    std::mutex m;  // guards every field
    std::deque<std::pair<int32_t, std::string>> answers;
    std::vector<std::string> trace;
};

PoolState& State() {
    static PoolState s;
    return s;
}

void Trace(const std::string& line) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    s.trace.push_back(line);
}

}  // namespace

void CreateDialogPool(const std::string&) { InstallWizardServices(); }
void LoadPoolDialog(const std::string& key, const std::string&) { Trace("load " + key); }
std::string GetDialogDefinitionPath(const std::string& name) { return SupportFolderPath + name + ".dfm"; }
void FreeDialogPool() { Trace("free"); }

void PrepareDialog(const std::string& key) { Trace("prepare " + key); }
void UnprepareDialog(const std::string& key) { Trace("unprepare " + key); }

int32_t ShowPoolDialog(const std::string& key, std::string& jumpTarget, bool wait) {
    Trace("show " + key + (wait ? "" : " nowait"));
    jumpTarget.clear();
    if (SilentMode) return kDialogResultNext;
    if (!wait) return kWindowHandleBase + static_cast<int32_t>(std::stol(key));
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    if (s.answers.empty()) return kDialogResultNext;
    auto [result, target] = std::move(s.answers.front());
    s.answers.pop_front();
    jumpTarget = std::move(target);
    return result;
}

void HidePoolDialog(const std::string& key) { Trace("hide " + key); }

void QueuePoolDialogResult(int32_t result, const std::string& jumpTarget) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    s.answers.emplace_back(result, jumpTarget);
}

std::vector<std::string> PoolDialogTrace() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    return s.trace;
}

void ResetDialogPool() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.m);
    s.answers.clear();
    s.trace.clear();
}

}  // namespace tarvex
