#include "install/SetupLog.h"

#include <mutex>
#include <vector>

#include "install/SecretValues.h"
#include "machine/codepage.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "rtl/exceptions.h"

namespace tarvex {
namespace {

// Guards g_logFile and g_firstWrite, and is held for the whole of each line's
// open-write-close, so lines of different threads never interleave or get lost.
std::mutex g_logLock;
std::string g_logFile;
bool g_firstWrite = true;

}  // namespace

void SetSetupLogFile(const std::string& path) {
    std::lock_guard<std::mutex> g(g_logLock);
    g_logFile = path;
}

std::string SetupLogFile() {
    std::lock_guard<std::mutex> g(g_logLock);
    return g_logFile;
}

bool ClaimSetupLogFirstWrite() {
    std::lock_guard<std::mutex> g(g_logLock);
    bool first = g_firstWrite;
    g_firstWrite = false;
    return first;
}

void ResetSetupLog() {
    std::lock_guard<std::mutex> g(g_logLock);
    g_logFile.clear();
    g_firstWrite = true;
}

void WriteLogLineWide(rtl::TStream& file, const std::string& line) {
    std::u16string wide;
    machine::cp::ToUtf16(machine::GetProfile().ansi_code_page, line, wide, false);
    wide += u"\r\n";
    std::vector<uint8_t> bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void WriteSetupLog(const std::string& shortLine) {
    std::lock_guard<std::mutex> g(g_logLock);
    if (g_logFile.empty()) return;
    // A host folder the engine names in its short form is logged by its real name.
    // A secret is masked by its value, whatever statement or name brought it here.
    const std::string line = machine::RealNamesInText(MaskSecretValues(shortLine));
    try {
        machine::HostPath host = machine::ResolveAnsi(g_logFile);
        if (!host) return;
        const std::string path = host.host.string();
        if (g_firstWrite) {
            g_firstWrite = false;
            rtl::TFileStream create(path, rtl::fmCreate);
        }
        rtl::TFileStream file(path, rtl::fmOpenWrite);
        file.Seek(0, rtl::TSeekOrigin::soEnd);
        if (machine::GetProfile().platform_id == 2) {
            WriteLogLineWide(file, line);
        } else {
            const std::string text = line + "\r\n";
            file.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        }
    } catch (const rtl::Exception&) {
        // A log that cannot be written is skipped; the run goes on.
    }
}

}  // namespace tarvex
