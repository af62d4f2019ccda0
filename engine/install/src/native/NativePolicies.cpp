// The error and overwrite policies of the native engine: what a failed step or an existing
// target file leads to, the two five-button prompts and the version and date comparison
// behind the overwrite decision.
#include "NativeAction.h"
#include "install/SetupLog.h"
#include "machine/paths.h"
#include "script/EngineGlobals.h"
#include "script/RuntimeMessages.h"
#include "script/ScriptDispatcher.h"
#include "script/VariableManager.h"
#include "system/SystemInfo.h"
#include "vcl/MessageDialogs.h"
#include "win32/error.h"
#include "win32/files.h"
#include "win32/filetime.h"
#include "win32/msgbox.h"

namespace tarvex {

namespace {

bool IsToAll(int32_t answer) {
    return answer == kPromptAll || answer == kPromptNoToAll || answer == kPromptYesToAll;
}
bool IsPositive(int32_t answer) {
    return answer == IDOK || answer == IDYES || answer == kPromptAll || answer == kPromptYesToAll;
}

std::string VersionText(const std::string& file, uint16_t (&parts)[4]) {
    uint32_t ms = 0, ls = 0;
    sys::QueryFileVersion(file, parts[0], parts[1], parts[2], parts[3], ms, ls);
    if (ms == 0 && ls == 0) return RuntimeMessage(TMessageId::NoVersionInformation);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

bool LastWriteTime(const std::string& file, FILETIME& time) {
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(file.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    time = data.ftLastWriteTime;
    return true;
}

// The last-write time as the file system's packed local date and time (2-second steps);
// 0 when it cannot be read.
uint32_t PackedFileTime(const std::string& file) {
    FILETIME utc{}, local{};
    SYSTEMTIME st{};
    if (!LastWriteTime(file, utc) || !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
        return 0;
    if (st.wYear < 1980 || st.wYear > 2107) return 0;
    return (static_cast<uint32_t>(st.wYear - 1980) << 25) | (static_cast<uint32_t>(st.wMonth) << 21) |
           (static_cast<uint32_t>(st.wDay) << 16) | (static_cast<uint32_t>(st.wHour) << 11) |
           (static_cast<uint32_t>(st.wMinute) << 5) | (st.wSecond / 2u);
}

}  // namespace

TErrorPolicy GetErrorPolicy() {
    const std::string value = GetVar("NATIVE_ERROR");
    TErrorPolicy p;
    p.abort = rtl::SameText(value, "ABORT");
    p.retry = rtl::SameText(value, "RETRY");
    p.ignore = rtl::SameText(value, "IGNORE");
    p.prompt = !p.abort && !p.retry && !p.ignore;
    return p;
}

TOverwritePolicy GetOverwritePolicy() {
    TOverwritePolicy p;
    p.older = rtl::SameText(GetVar("NATIVE_OVERWRITE_OLDER"), "TRUE");
    const std::string mode = GetVar("NATIVE_OVERWRITE");
    p.always = rtl::SameText(mode, "ALWAYS");
    p.never = rtl::SameText(mode, "NEVER");
    p.prompt = !p.always && !p.never;
    return p;
}

std::string FormatFileDate(const std::string& file) {
    FILETIME utc{}, local{};
    SYSTEMTIME st{};
    if (!LastWriteTime(file, utc) || !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st))
        return RuntimeMessage(TMessageId::UnknownDate);
    char date[128] = {}, time[128] = {};
    if (GetDateFormatA(0, DATE_SHORTDATE, &st, nullptr, date, sizeof(date)) == 0)
        return RuntimeMessage(TMessageId::UnknownDate);
    // The "c" format leaves the time out at midnight exactly.
    if (st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0) return date;
    if (GetTimeFormatA(0, 0, &st, nullptr, time, sizeof(time)) == 0) return RuntimeMessage(TMessageId::UnknownDate);
    return std::string(date) + " " + time;
}

bool CompareFilesForOverwrite(const std::string& source, const std::string& target, std::string& sourceVersion,
                              std::string& targetVersion, std::string& sourceDate, std::string& targetDate) {
    uint16_t s[4] = {}, t[4] = {};
    sourceVersion = VersionText(source, s);
    targetVersion = VersionText(target, t);
    sourceDate = FormatFileDate(source);
    targetDate = FormatFileDate(target);
    const bool sourceHas = s[0] || s[1] || s[2] || s[3];
    const bool targetHas = t[0] || t[1] || t[2] || t[3];
    if (sourceHas && targetHas) {
        for (int i = 0; i < 4; ++i)
            if (s[i] != t[i]) return s[i] > t[i];
        return false;
    }
    if (targetHas) return false;
    return PackedFileTime(source) > PackedFileTime(target);
}

// ---- the prompts (main thread) ----
//
// A prompt that never answers counts as its Cancel: the thread given up, or the display lost
// under the prompt (whose road lets this thread go on before it waits for it).

void TNativeThread::ShowErrorPrompt(const std::string& text) {
    machine::ReleaseWalks();  // what this thread walked is walked again after the answer
    PromptAnswer = IDCANCEL;
    OnMainThread([this, text] {
        const std::string shown = text + "\r\r" + RuntimeMessage(TMessageId::TryAgainQuestion);
        PromptAnswer = vcl::FiveButtonPrompt(CurrentDialogWindow, shown, RuntimeMessage(TMessageId::Error),
                                             MB_YESNOCANCEL | MB_ICONERROR | MB_DEFBUTTON1 | MB_APPLMODAL);
    });
}

void TNativeThread::ShowOverwritePrompt(const std::string& text) {
    machine::ReleaseWalks();
    PromptAnswer = IDCANCEL;
    OnMainThread([this, text] {
        const std::string shown = text + "\r\r" + RuntimeMessage(TMessageId::OverwriteQuestion);
        PromptAnswer = vcl::FiveButtonPrompt(CurrentDialogWindow, shown, RuntimeMessage(TMessageId::Overwrite),
                                             MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1 | MB_APPLMODAL);
    });
}

// ---- the policies (native thread) ----

bool TActionRun::ProcessError(const std::string& given, bool& retry, DWORD code) {
    retry = false;
    if (code == 0) return false;
    // A host path in the text (a file of the setup's own folder) is named as the host names it.
    const std::string text = machine::RealNamesInText(given);
    WriteSetupLog("        <NATIVE ERROR>");
    // The log line keeps the prompt's parts apart: a line break inside a line is lost there.
    WriteSetupLog("          < " + PromptTextAsOneLine(text) + " >");
    WriteSetupLog("        </NATIVE ERROR>");
    const TErrorPolicy policy = GetErrorPolicy();
    if (policy.retry) {
        retry = true;
        return false;
    }
    if (policy.ignore) return false;
    // A rollback goes on past a step it cannot carry out (it counts the step and says so at
    // its end): stopping would leave the rest of the run's changes, the user's replaced files
    // among them, on the machine.
    if (policy.abort && t.rollback) return false;
    if (policy.abort) {
        SetNativeFailureCause(ErrorCause(text, code));
        t.WriteVar("QELT_IsCancelled", "TRUE", "Native Error Processor", true);
        return true;
    }
    // Nobody can answer in a silent run: the step counts as passed over.
    if (SilentMode) return false;
    t.PromptAnswer = 0;
    t.ShowErrorPrompt(text);
    const int32_t answer = t.PromptAnswer;
    retry = IsPositive(answer);
    if (IsToAll(answer)) t.WriteVar("NATIVE_ERROR", retry ? "RETRY" : "IGNORE", "Native Error Processor", true);
    if (answer == IDCANCEL) {
        SetNativeFailureCause(ErrorCause(text, code) + ", cancelled at the error prompt");
        t.WriteVar("QELT_IsCancelled", "TRUE", "Native Error Processor", true);
        return true;
    }
    return false;
}

std::string PromptTextAsOneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        // The prompt's line breaks become one blank between its parts.
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string ErrorCause(const std::string& text, DWORD code) {
    return PromptTextAsOneLine(machine::RealNamesInText(text)) + " (error " + std::to_string(static_cast<int32_t>(code)) + ")";
}

bool TActionRun::ProcessOverwrite(const std::string& source, const std::string& target, bool& overwrite) {
    overwrite = true;
    if (!AnsiFileExists(target)) return false;
    const TOverwritePolicy policy = GetOverwritePolicy();
    if (policy.never) {
        overwrite = false;
        return false;
    }
    if (policy.older && policy.always) return false;
    std::string sourceVersion, targetVersion, sourceDate, targetDate;
    const bool newer = CompareFilesForOverwrite(source, target, sourceVersion, targetVersion, sourceDate, targetDate);
    if (policy.always && newer) return false;
    if (!newer && !policy.older) {
        overwrite = false;
        return false;
    }
    // A silent run takes the prompt's default answer (Yes) without showing it: nobody could
    // answer, and the run would wait for ever.
    if (SilentMode) return false;
    const std::string text = target + "\r\r" + RuntimeMessage(TMessageId::OldFileVersion) + targetVersion + "\r" +
                             RuntimeMessage(TMessageId::OldFileDate) + targetDate + "\r\r" +
                             RuntimeMessage(TMessageId::NewFileVersion) + sourceVersion + "\r" +
                             RuntimeMessage(TMessageId::NewFileDate) + sourceDate;
    t.PromptAnswer = 0;
    t.ShowOverwritePrompt(text);
    const int32_t answer = t.PromptAnswer;
    overwrite = IsPositive(answer);
    const bool cancel = answer == IDCANCEL;
    if (IsToAll(answer))
        t.WriteVar("NATIVE_OVERWRITE", overwrite ? "ALWAYS" : "NEVER", "Native Overwrite Processor", true);
    if (cancel) t.WriteVar("QELT_IsCancelled", "TRUE", "Native Error Processor", true);
    return cancel;
}

}  // namespace tarvex
