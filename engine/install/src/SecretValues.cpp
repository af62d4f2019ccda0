// The run's secrets, marked where they enter and masked by their value.
#include "install/SecretValues.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "rtl/strings.h"

namespace tarvex {
namespace {

std::mutex g_mutex;
std::set<std::string> g_names;            // upper case
std::vector<std::string> g_values;        // longest first
std::atomic<bool> g_anyValue{false};      // the common path (no secret) takes no lock
std::atomic<bool> g_anyName{false};

void AddValueLocked(const std::string& value) {
    if (value.empty() || std::find(g_values.begin(), g_values.end(), value) != g_values.end()) return;
    const auto at = std::find_if(g_values.begin(), g_values.end(),
                                 [&](const std::string& v) { return v.size() < value.size(); });
    g_values.insert(at, value);
    g_anyValue = true;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Whether `name` holds `word` (upper-case letters) at `at`, in any case: a byte and 0xDF is
// an upper-case letter only for that letter in either case.
bool WordAt(std::string_view name, size_t at, std::string_view word) {
    if (name.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((static_cast<unsigned char>(name[at + i]) & 0xDF) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

// Whether a name holds PASSWORD, PASSWD or PWD in any case: one pass, each P looked at.
bool HoldsPasswordWord(std::string_view name) {
    for (size_t at = 0; at < name.size(); ++at)
        if ((static_cast<unsigned char>(name[at]) & 0xDF) == 'P' &&
            (WordAt(name, at, "PWD") || WordAt(name, at, "PASSWD") || WordAt(name, at, "PASSWORD")))
            return true;
    return false;
}

}  // namespace

// Asked at every variable write: the common name (no secret, none marked) costs no copy.
bool IsSecretName(const std::string& name) {
    if (name.empty()) return false;
    if (HoldsPasswordWord(name)) return true;
    if (!g_anyName) return false;
    const std::string upper = rtl::AnsiUpperCase(name);
    std::lock_guard lock(g_mutex);
    return g_names.count(upper) > 0;
}

void MarkSecretName(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard lock(g_mutex);
    g_names.insert(rtl::AnsiUpperCase(name));
    g_anyName = true;
}

void MarkSecretValue(const std::string& value) {
    // A flag under a password's name (SHOW_PASSWORD = TRUE) is no secret, and masking every
    // TRUE of a log would hide what the log is for; the mask itself is nothing to hide.
    if (value.empty() || value == kSecretMask || rtl::SameText(value, "TRUE") || rtl::SameText(value, "FALSE")) return;
    std::lock_guard lock(g_mutex);
    AddValueLocked(value);
    // A value travels with its line breaks as they are or as "$NEWLINE$".
    AddValueLocked(Replaced(value, "\r\n", "$NEWLINE$"));
    AddValueLocked(Replaced(value, "$NEWLINE$", "\r\n"));
}

bool HoldsSecretValue(const std::string& text) {
    if (!g_anyValue || text.empty()) return false;
    std::lock_guard lock(g_mutex);
    for (const std::string& v : g_values)
        if (text == v || (v.size() >= 3 && text.find(v) != std::string::npos)) return true;
    return false;
}

std::string MaskSecretValues(const std::string& text) {
    if (!g_anyValue || text.empty()) return text;
    std::lock_guard lock(g_mutex);
    std::string out = text;
    for (const std::string& v : g_values) {
        if (out == v) return kSecretMask;
        if (v.size() < 3) continue;
        for (size_t at = out.find(v); at != std::string::npos; at = out.find(v, at + std::strlen(kSecretMask)))
            out.replace(at, v.size(), kSecretMask);
    }
    return out;
}

std::vector<std::string> MarkedSecretValues() {
    std::lock_guard lock(g_mutex);
    return g_values;
}

void ForgetSecrets() {
    std::lock_guard lock(g_mutex);
    g_names.clear();
    g_values.clear();
    g_anyValue = false;
    g_anyName = false;
}

}  // namespace tarvex
