/*
 * Starts a program from a worker and stores its result code: TRunApp goes through the shell,
 * TRunAs starts it as the desktop user or under a named account. Both turn file-system redirection
 * off for the launch and any wait, and leave that scope before WriteResults stores the outcome.
 */
#include "script/RunWorkers.h"

#include <algorithm>

#include "system/FileUtils.h"
#include "system/uRegEx.h"
#include "win32/cmdline.h"

namespace tarvex {

namespace {

// File-system redirection stays off for the worker's thread while the program starts, and
// comes back on whatever the launcher does.
class TRedirectionOff {
public:
    TRedirectionOff() { sys::DisableFsRedirection(true); }
    ~TRedirectionOff() { sys::RevertFsRedirection(true); }
    TRedirectionOff(const TRedirectionOff&) = delete;
    TRedirectionOff& operator=(const TRedirectionOff&) = delete;
};

}  // namespace

void TRunApp::Work() {
    int32_t result = -1;
    {
        TRedirectionOff redirection;
        result = sys::ShellExecuteAndWait(Program, Parameters, sys::IncludeBackslash(sys::ExtractFilePath(Program)),
                                          Wait, !Hidden, &child_);
    }
    WriteResults([&] { Result = result; });
}

void TRunAs::Work() {
    int32_t result = -11;
    {
        TRedirectionOff redirection;
        const std::string commandLine = win32::QuoteArgument(Program, true) + " " + Parameters;
        if (User == kDesktopUserName)
            result = sys::RunAsDesktopUser(commandLine, Environment, ShowMode, Wait, &child_);
        else
            result = sys::RunProcess(Domain, User, Password, ShowMode, Wait, Environment, commandLine, &child_);
    }
    WriteResults([&] {
        // Overwritten before the clear, because clear() only sets the length to zero and can leave
        // the characters in the buffer.
        std::fill(Password.begin(), Password.end(), '\0');
        Password.clear();
        Result = result;
    });
}

}  // namespace tarvex
