// The small pieces the undo logs and their processor share: paths, texts, whole-file writes.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NativeAction.h"
#include "NativeUndoLog.h"
#include "NativeUndoParts.h"
#include "SharedFiles.h"
#include "install/ProductState.h"
#include "install/SetupLog.h"
#include "machine/database.h"
#include "machine/fault.h"
#include "machine/machine.h"
#include "machine/paths.h"
#include "rtl/streams.h"
#include "script/EngineGlobals.h"
#include "script/ScriptValues.h"
#include "script/StartupSystem.h"
#include "script/VariableManager.h"
#include "system/FileUtils.h"
#include "system/ProcessLaunch.h"
#include "system/SystemInfo.h"
#include "system/kscriptexec.h"
#include "system/LibFusion.h"
#include "script/CompiledScript.h"
#include "system/uRegEx.h"
#include "win32/cmdline.h"
#include "win32/error.h"
#include "win32/desktop.h"
#include "win32/inifile.h"
#include "win32/message.h"
#include "win32/registry.h"

namespace tarvex {
namespace undo {

std::string WithoutBackslash(std::string path) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// The parent of a path without its trailing backslash ("" above the top).
std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::filesystem::path HostOf(const std::string& win) { return machine::ResolveAnsi(win).host; }

std::string ReadHostText(const std::string& win) {
    const machine::HostPath h = machine::ResolveAnsi(win);
    if (!h) return {};
    std::ifstream in(h.host, std::ios::binary);
    return rtl::ReadRest(in);
}

bool FileThere(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderThere(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ParseDword(const std::string& text, DWORD& value) {
    uint32_t parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

std::string HexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

bool BytesOfHex(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2) return false;
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// A value as it is stored: its type and raw bytes, read in the current registry view.
bool ReadRawValue(HKEY root, const std::string& key, const std::string& name, DWORD& type, std::string& bytes) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ | sys::RegViewFlag.load(), &handle) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExA(handle, name.c_str(), nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        bytes.assign(size, '\0');
        status = RegQueryValueExA(handle, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(bytes.data()), &size);
        bytes.resize(std::min<size_t>(size, bytes.size()));
    }
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

// The line of an INI file's section header ("[name]", blanks around it and case aside);
// npos when the file has no such section.
size_t IniSectionLine(const std::vector<std::string>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t");
        if (b == std::string::npos || line[b] != '[' || line[e] != ']') continue;
        std::string name = line.substr(b + 1, e - b - 1);
        const size_t nb = name.find_first_not_of(" \t"), ne = name.find_last_not_of(" \t");
        name = nb == std::string::npos ? std::string() : name.substr(nb, ne - nb + 1);
        if (rtl::SameText(name, section)) return i;
    }
    return std::string::npos;
}

// The file a whole new text is written to before it is renamed over `host`: beside it, taking
// only a part of a long name.
std::filesystem::path TempBeside(const std::filesystem::path& host) {
    return machine::NameBeside(host.string(), "tvx-new");
}

// Appends `text` to a host file and checks every step, the close included.
bool AppendHostText(const std::filesystem::path& host, const std::string& text, int& error) {
    // Opened where the name leads inside the machine, never through a link put there.
    // Written straight to the descriptor: a stream would look at the file and its mode again
    // for each append (a flush writes a log set's four files per entry written through).
    const int fd = machine::OpenForWriting(host.string(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) {
        error = errno;
        return false;
    }
    bool written = true;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            written = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (::close(fd) != 0 && written) {
        error = errno;
        return false;
    }
    return written;
}

bool WriteWholeFile(const std::filesystem::path& host, const std::string& text, int& error) {
    if (host.empty()) {
        error = ENOENT;
        return false;
    }
    const std::filesystem::path temp = TempBeside(host);
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    if (AppendHostText(temp, text, error)) {
        std::filesystem::rename(temp, host, ec);
        if (!ec) return true;
        error = ec.value();
    }
    std::filesystem::remove(temp, ec);
    return false;
}

// Puts a log file back to the size it had (a file that was not there goes).
void CutBack(const std::filesystem::path& host, bool existed, uintmax_t size) {
    std::error_code ec;
    if (!existed) {
        // Only the file a flush made goes: a folder or anything else standing at the name is
        // not the log's (and keeps the set unwritable, as it found it).
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(host, ec))) std::filesystem::remove(host, ec);
        return;
    }
    if (std::filesystem::file_size(host, ec) <= size || ec) return;
    // Cut through the machine's writer, never on the path: a log that is a second name of
    // another file (a hard link put in its place) gets a file of its own first, and the other
    // file keeps its bytes.
    const int fd = machine::OpenForWriting(host.string(), O_WRONLY, 0644);
    if (fd < 0) return;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // (The log stays longer: the next run's first flush aligns the set again.)
    }
    ::close(fd);
}

}  // namespace undo

bool FolderIsEmpty(const std::string& folder) {
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA((sys::IncludeBackslash(folder) + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return true;
    bool empty = true;
    do {
        const std::string name = data.cFileName;
        if (name != "." && name != "..") empty = false;
    } while (empty && FindNextFileA(find, &data));
    FindClose(find);
    return empty;
}

}  // namespace tarvex
