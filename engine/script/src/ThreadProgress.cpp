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

void PutDirect(const std::string& name, const std::string& value) { VariableStore().SetValue(name, value); }

int64_t StoredNumber(const char* name) {
    int64_t v = 0;
    return TryStrToInt64(VariableStore().GetValue(name), v) ? v : 0;
}

}  // namespace

uint32_t CurrentTickCount() { return vcl::GetTickCount(); }

void SetThreadProgress(const std::string& text, int64_t position, int64_t maximum, int64_t minimum) {
    PutDirect("QELT_LastDelegateTick", std::to_string(CurrentTickCount()));
    std::string shown = text;
    if (text == "$QELT$") {
        shown = VariableStore().GetValue("QELT_thProgressText");
        position = StoredNumber("QELT_thProgress");
        maximum = StoredNumber("QELT_thMax");
        minimum = StoredNumber("QELT_thMin");
    }
    if (position != -1) {
        PutDirect("QELT_thMax", std::to_string(maximum));
        PutDirect("QELT_thMin", std::to_string(minimum));
        PutDirect("QELT_thProgress", std::to_string(position));
    }
    if (shown != "$IGNORE$") PutDirect("QELT_thProgressText", shown);
}

int64_t ScriptProgressPosition() {
    int64_t position = 0;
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
        updater = gUpdater;
    }
    if (updater) return updater(text, copyCancel, position, maximum, minimum);
    const bool cancelled = IsTrueText(GetVar("QELT_IsCancelled"));
    if (copyCancel) PutDirect("QELT_thCancelled", BoolToText(cancelled));
    return cancelled;
}

}  // namespace tarvex
