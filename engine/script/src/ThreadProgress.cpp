/*
 * Publishes worker progress as variables in the shared store and answers whether the run has been
 * cancelled. SetThreadProgress refreshes a tick on each call and replaces the text and the numbers
 * only when they are given. UpdateProgressDialog passes its arguments to an installed updater, or
 * without one reads the cancel variable itself. The store's lock covers the variables, and a
 * separate mutex covers the updater.
 */
#include "script/ThreadProgress.h"

#include <mutex>
#include <utility>

#include "script/ScriptValues.h"
#include "script/VariableManager.h"
#include "vcl/MessageLoop.h"

namespace tarvex {

namespace {

std::mutex gUpdaterMutex;  // guards gUpdater
TProgressDialogUpdater gUpdater;

// Writes past SetVar, so its command-line and self-reference checks do not apply.
void PutDirect(const std::string& name, const std::string& value) { VariableStore().SetValue(name, value); }

int64_t StoredNumber(const char* name) {
    int64_t v = 0;
    return TryStrToInt64(VariableStore().GetValue(name), v) ? v : 0;
}

}  // namespace

uint32_t CurrentTickCount() { return vcl::GetTickCount(); }

void SetThreadProgress(const std::string& text, int64_t position, int64_t maximum, int64_t minimum) {
    TVariableManager& store = VariableStore();
    std::string tick = std::to_string(CurrentTickCount());
    std::string shown = text;
    // This token repeats the stored text and numbers, so in effect only the tick is new.
    if (text == "$QELT$") {
        shown = store.GetValue("QELT_thProgressText");
        position = StoredNumber("QELT_thProgress");
        maximum = StoredNumber("QELT_thMax");
        minimum = StoredNumber("QELT_thMin");
    }
    // A worker reports for every step: the texts are made first and go into the store
    // under one hold of its lock, each under a hash worked out once.
    struct TSlot {
        std::string name;
        uint32_t hash;
    };
    const auto slot = [&store](const char* name) { return TSlot{name, store.Table().Hash(name)}; };
    static const TSlot kTick = slot("QELT_LastDelegateTick"), kMax = slot("QELT_thMax"), kMin = slot("QELT_thMin"),
                       kPosition = slot("QELT_thProgress"), kText = slot("QELT_thProgressText");
    // The two parts are independent: position -1 keeps the stored numbers, $IGNORE$ keeps the
    // stored text, and both together refresh the tick alone.
    const bool numbers = position != -1, words = shown != "$IGNORE$";
    std::string max, min, pos;
    if (numbers) max = std::to_string(maximum), min = std::to_string(minimum), pos = std::to_string(position);
    // Put works on the table directly and takes no lock, so the write lock must be held until the
    // last one.
    store.Lock(true);
    struct TUnlock {
        TVariableManager& store;
        ~TUnlock() { store.Unlock(true); }
    } unlock{store};
    TStringHashTable& table = store.Table();
    // Written even when nothing else changes: a heartbeat watchdog takes a changed tick as proof
    // that the worker is alive.
    table.Put(kTick.name, std::move(tick), kTick.hash);
    if (numbers) {
        table.Put(kMax.name, std::move(max), kMax.hash);
        table.Put(kMin.name, std::move(min), kMin.hash);
        table.Put(kPosition.name, std::move(pos), kPosition.hash);
    }
    if (words) table.Put(kText.name, std::move(shown), kText.hash);
}

int64_t ScriptProgressPosition() {
    int64_t position = 0;
    // Text that is not a number counts as 100, a full bar against the maximum of 100 that
    // RunWorkerWait passes.
    return TryStrToInt64(GetVar("PROGRESS"), position) ? position : 100;
}

void SetProgressDialogUpdater(TProgressDialogUpdater updater) {
    std::lock_guard lock(gUpdaterMutex);
    gUpdater = std::move(updater);
}

bool UpdateProgressDialog(const std::string& text, bool copyCancel, int64_t position, int64_t maximum,
                          int64_t minimum) {
    TProgressDialogUpdater updater;
    {
        std::lock_guard lock(gUpdaterMutex);
        // Copied under the mutex and called after its release, so an updater may install another
        // one without deadlock.
        updater = gUpdater;
    }
    if (updater) return updater(text, copyCancel, position, maximum, minimum);
    const bool cancelled = IsTrueText(GetVar("QELT_IsCancelled"));
    if (copyCancel) PutDirect("QELT_thCancelled", BoolToText(cancelled));
    return cancelled;
}

}  // namespace tarvex
