// The pure parts of the installer runner: the progress records and message state, and the
// property string of a run. The fuzz target compiles this unit alone.
#include <algorithm>

#include "install/MsiProperties.h"
#include "install/MsiRunner.h"

namespace tarvex {

// Turns installer progress messages into UI state and builds a run's property string from plain
// inputs, with no system calls. A progress message goes through the parser into four numbers,
// which the message handler applies to the state its caller passes in and must guard against other
// threads. The saturating helpers keep its position and total inside the signed range. The
// property string is built separately, and its quoting helper also serves callers that append
// further terms.
std::array<uint64_t, 4> ParseProgressRecord(const std::string& text) {
    std::array<uint64_t, 4> fields{};
    size_t i = 0;
    for (size_t k = 0; k < 4; ++k) {
        // Fields fill by order, not by label: "1: 2 2: 25 " gives {2, 25, 0, 0}. The first piece
        // that does not fit ends the parse and leaves the rest zero.
        if (i + 2 >= text.size() || text[i] < '1' || text[i] > '4' || text[i + 1] != ':' || text[i + 2] != ' ') break;
        i += 3;
        uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            value = value * 10 + static_cast<uint64_t>(text[i++] - '0');  // wraps on overflow
        fields[k] = value;
        ++i;  // the character after the digits
    }
    return fields;
}

// Doubles inner quotes, so a"b becomes "a""b"; an empty value becomes a bare pair of quotes.
std::string QuoteMsiValue(const std::string& value) {
    std::string out = "\"";
    for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Each term ends with a blank, so the pieces join directly and a caller can append more.
std::string BuildMsiPropertyString(const TMsiStringInputs& in) {
    // A value is quoted when its flag asks for it, and always when it holds a quote of its own.
    const auto value = [](const std::string& v, bool quoted) {
        return quoted || v.find('"') != std::string::npos ? QuoteMsiValue(v) : v;
    };
    std::string terms = in.AllUsers ? "ALLUSERS=1 " : "ALLUSERS=\"\" ";
    if (in.DisableRollback) terms += "DISABLEROLLBACK=1 ";
    if (in.DisableRestartManager) terms += "MSIRESTARTMANAGERCONTROL=Disable ";
    // Joined before quoting: one pair of quotes must span both folders, so either flag quotes the
    // whole list.
    const std::string sourceList =
        value(in.DataFolder + ";" + in.PackageFolder, in.PackageQuoted || in.DataQuoted);
    const std::string sources = "SRCDIR=" + value(in.DataFolder, in.DataQuoted) + " SOURCELIST=" + sourceList +
                                " MEDIAPACKAGEPATH=" + value(in.MediaFolder, in.DataQuoted) + " REBOOT=R ";
    // The target folder has no quoting flag, so it is always quoted.
    const std::string arp = "ARPSYSTEMCOMPONENT=1 ARPNOREMOVE=1 ARPNOMODIFY=1 ARPNOREPAIR=1 ARPINSTALLLOCATION=" +
                            QuoteMsiValue(in.TargetDir) + " ";
    switch (in.Road) {
        case TMsiRoad::Patch:
            return "ADDLOCAL=ALL " + terms + "SRCDIR=" + value(in.SourceFolder, in.DataQuoted) +
                   " SRCDIREX=" + value(in.SourceFolder, in.DataQuoted) + " ";
        case TMsiRoad::Remove:
            return "REMOVE=ALL " + terms + sources;
        case TMsiRoad::Install:
            // The marker counts only for an installed product: it selects ADDLOCAL with ADVERTISE
            // cleared instead of a reinstall.
            if (in.Installed)
                return (in.AdvertiseMarker ? "ADDLOCAL=ALL ADVERTISE=\"\" " : "REINSTALL=ALL REINSTALLMODE=vomus ") +
                       terms + arp + sources;
            return "ADDLOCAL=ALL " + terms + arp + sources;
        case TMsiRoad::Advertise:
            return (in.Installed ? "REINSTALL=ALL REINSTALLMODE=vomus " : "ADVERTISE=ALL ") + terms + arp + sources;
    }
    return {};
}

namespace {

// The counts come from the installer's messages: a sum beyond the 64-bit range stops at its edge.
int64_t SaturatedAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Addition overflows only when both signs agree, so the sign of b picks the edge.
    return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t SaturatedProduct(int64_t a, int64_t b) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
}

}  // namespace

void ApplyInstallerMessage(TInstallerUiState& s, uint32_t type, const std::string& message) {
    switch (type >> 24) {
        case 0x08: {  // action start
            const size_t stop = message.find('.');
            // Skips the dot and the blank after it; the clamp keeps substr from throwing when the
            // dot ends the message, which gives empty text.
            s.Text = stop == std::string::npos ? message : message.substr(std::min(message.size(), stop + 2));
            break;
        }
        case 0x09:  // action data
            s.Text = message;
            s.Position = SaturatedAdd(s.Position, s.Ticks);
            break;
        case 0x0A: {  // progress
            // An empty message would parse as four zeros and so act as a reset below.
            if (message.empty()) break;
            const auto f = ParseProgressRecord(message);
            const auto f2 = static_cast<int64_t>(f[1]);
            switch (f[0]) {
                case 0:
                    s.Minimum = 0;
                    // A zero total keeps the previous one.
                    if (f2 != 0) s.Total = f2;
                    s.Position = 0;
                    s.Ticks = 0;
                    if (f[2] == 0) s.Direction = 1;
                    if (f[2] == 1) s.Direction = -1;
                    break;
                case 1:
                    if (f[2] == 0) s.Ticks = 0;
                    // From here each action data message advances the position by this step.
                    if (f[2] == 1) s.Ticks = f2;
                    break;
                case 2:
                    // With Direction -1, position 100 and a count of 25 give 75.
                    s.Position = SaturatedAdd(s.Position, SaturatedProduct(s.Direction, f2));
                    break;
                case 3:
                    s.Total = SaturatedAdd(s.Total, f2);
                    break;
                default:
                    break;
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace tarvex
