// tvxmachine: shows and sets the profile of the machine named by TARVEX_MACHINE.
//
//   tvxmachine show
//   tvxmachine set NAME=VALUE...
//   tvxmachine missing MODULE!NAME...
//   tvxmachine restart
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "machine/hold.h"
#include "machine/machine.h"
#include "win32/restart.h"

namespace {

using machine::Profile;

// Ties a profile field's name on the command line to a getter that prints it and a setter that
// parses it. A setter reports a bad value by throwing std::invalid_argument.
struct TField {
    const char* name;
    std::function<std::string(const Profile&)> get;
    std::function<void(Profile&, const std::string&)> set;
};

// A whole number, decimal or hexadecimal with "0x", within 0..max; anything else (signs,
// blanks, other characters, too large a value) is refused.
uint64_t Number(const std::string& v, uint64_t max) {
    // "0x1F" is read as the digits "1F", giving 31. A bare "0x" is too short to count as
    // hexadecimal, so it is checked as decimal and refused at the "x".
    const bool hex = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
    const std::string digits = hex ? v.substr(2) : v;
    const auto digit = [hex](unsigned char c) { return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0; };
    // Checked before the conversion because strtoull itself skips leading blanks, accepts a sign
    // and stops quietly at the first character it cannot use.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), digit))
        throw std::invalid_argument("not a number: " + v);
    // strtoull sets errno on overflow but does not clear it on success. The ERANGE test is needed
    // beside n > max: an overflow returns the largest 64-bit value, which is not above max when
    // max is UINT64_MAX.
    errno = 0;
    const unsigned long long n = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || n > max)
        throw std::invalid_argument("out of range (0 to " + std::to_string(max) + "): " + v);
    return n;
}

// Accepts just these spellings, so "True" or "yes" is refused.
bool Flag(const std::string& v) {
    if (v == "1" || v == "true" || v == "TRUE") return true;
    if (v == "0" || v == "false" || v == "FALSE") return false;
    throw std::invalid_argument("not a flag (1/0, true/false): " + v);
}

// The member's own type sets the upper limit, so the cast cannot lose bits: a 16-bit unsigned
// member takes 65535 and refuses 65536. Values print in decimal even when they were given in
// hexadecimal.
template <class T>
TField Num(const char* name, T Profile::*m) {
    return {name, [m](const Profile& p) { return std::to_string(p.*m); },
            [m](Profile& p, const std::string& v) {
                p.*m = static_cast<T>(Number(v, static_cast<uint64_t>(std::numeric_limits<T>::max())));
            }};
}
TField Bool(const char* name, bool Profile::*m) {
    return {name, [m](const Profile& p) { return std::string(p.*m ? "1" : "0"); },
            [m](Profile& p, const std::string& v) { p.*m = Flag(v); }};
}
// Takes the value exactly as given, including an empty one.
TField Text(const char* name, std::string Profile::*m) {
    return {name, [m](const Profile& p) { return p.*m; }, [m](Profile& p, const std::string& v) { p.*m = v; }};
}

// The drives' free-space caps as "C=1048576,D=0" (";" also separates); empty for none.
TField DriveFree() {
    return {"drive_free",
            [](const Profile& p) {
                std::string text;
                for (const auto& [letter, cap] : p.drive_free)
                    text += (text.empty() ? "" : ",") + std::string(1, letter) + "=" + std::to_string(cap);
                return text;
            },
            [](Profile& p, const std::string& v) {
                // Items are separated by single separators: an empty item (a separator at
                // either end or two in a row) and a letter given twice are refused.
                std::map<char, uint64_t> caps;
                // Starts from an empty map, so the new list replaces the old caps instead of
                // adding to them. An empty value skips the loop and clears them all.
                size_t at = 0;
                while (!v.empty()) {
                    // Without a further separator, find_first_of gives npos and min turns that
                    // into the end of the text. "C=5,D=0" yields "C=5" (end 3), then "D=0" (end 7,
                    // the size) and stops. "C=5," goes round once more from position 4 and finds
                    // an empty item.
                    const size_t end = std::min(v.find_first_of(",;", at), v.size());
                    const std::string item = v.substr(at, end - at);
                    if (item.empty()) throw std::invalid_argument("an empty item in the list: " + v);
                    if (item.size() < 3 || item[1] != '=' || !std::isalpha(static_cast<unsigned char>(item[0])))
                        throw std::invalid_argument("expected LETTER=BYTES: " + item);
                    // Letters are stored in upper case, so "c=1,C=2" is refused as the same drive
                    // given twice.
                    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
                    if (caps.count(letter))
                        throw std::invalid_argument("drive " + std::string(1, letter) + " given twice: " + v);
                    caps[letter] = Number(item.substr(2), UINT64_MAX);
                    if (end == v.size()) break;
                    at = end + 1;
                }
                // Assigned only once the whole list has been parsed; a bad item leaves the
                // profile's caps as they were.
                p.drive_free = caps;
            }};
}

// The user's name names the profile folder "C:\\Users\\NAME": a plain name, one folder deep,
// that the system would take for an account (no separators, drive colons, wildcards or
// control characters; not made of dots and blanks alone; at most 20 characters).
TField UserName() {
    return {"user_name", [](const Profile& p) { return p.user_name; },
            [](Profile& p, const std::string& v) {
                bool plain = !v.empty() && v.size() <= 20 && v.find_first_not_of(". ") != std::string::npos;
                // The unsigned type matters: where char is signed, bytes from 0x80 up would be
                // negative and fail the control-character test. The length limit above counts
                // bytes, not letters.
                for (unsigned char c : v)
                    if (c < 0x20 || c == 0x7F || std::string_view("\"/\\[]:;|=,+*?<>@").find(static_cast<char>(c)) != std::string_view::npos)
                        plain = false;
                if (!plain) throw std::invalid_argument("not a plain user name: \"" + v + "\"");
                p.user_name = v;
            }};
}

// The one table behind both commands: "show" prints it in this order and "set" accepts just these
// names. A new profile field needs an entry here to be seen by either.
const std::vector<TField>& Fields() {
    static const std::vector<TField> fields = {
        Num("major", &Profile::major),
        Num("minor", &Profile::minor),
        Num("build", &Profile::build),
        Num("platform_id", &Profile::platform_id),
        Text("csd_version", &Profile::csd_version),
        Num("sp_major", &Profile::sp_major),
        Num("sp_minor", &Profile::sp_minor),
        Num("product_type", &Profile::product_type),
        Num("suite_mask", &Profile::suite_mask),
        Bool("wow64", &Profile::wow64),
        Num("native_arch", &Profile::native_arch),
        Text("computer_name", &Profile::computer_name),
        UserName(),
        Text("user_domain", &Profile::user_domain),
        Bool("admin_member", &Profile::admin_member),
        Bool("elevated", &Profile::elevated),
        Text("integrity", &Profile::integrity),
        Num("user_lcid", &Profile::user_lcid),
        Num("system_lcid", &Profile::system_lcid),
        Num("ansi_code_page", &Profile::ansi_code_page),
        Num("oem_code_page", &Profile::oem_code_page),
        Num("screen_width", &Profile::screen_width),
        Num("screen_height", &Profile::screen_height),
        Num("screen_dpi", &Profile::screen_dpi),
        Num("color_depth", &Profile::color_depth),
        Bool("shell_running", &Profile::shell_running),
        Text("shell_integrity", &Profile::shell_integrity),
        Bool("dwm_composition", &Profile::dwm_composition),
        Bool("visual_themes", &Profile::visual_themes),
        Bool("tablet_pc", &Profile::tablet_pc),
        Bool("media_center", &Profile::media_center),
        Bool("vmware", &Profile::vmware),
        Bool("virtual_pc", &Profile::virtual_pc),
        Text("browser_version", &Profile::browser_version),
        DriveFree(),
    };
    return fields;
}

// Holds the number of the last stop signal, or 0 for none. The handler does no more than store it,
// in a type the language lets a signal handler write; the restart polls it and the exit code is
// built from it.
volatile sig_atomic_t g_stop = 0;
void OnStop(int signal) { g_stop = signal; }

// Exit code 2 marks a wrong command line, apart from the 1 used for failures.
int Usage() {
    std::fprintf(stderr,
                 "usage: tvxmachine show\n"
                 "       tvxmachine set NAME=VALUE...\n"
                 "       tvxmachine missing MODULE!NAME...\n"
                 "       tvxmachine restart\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    try {
        if (command == "show" && argc == 2) {
            const Profile p = machine::GetProfile();
            std::printf("root=%s\n", machine::Root().c_str());
            for (const auto& f : Fields()) std::printf("%s=%s\n", f.name, f.get(p).c_str());
            for (const auto& [letter, type] : p.drives) std::printf("drive %c: type %u\n", letter, type);
            for (const auto& m : p.missing_entries) std::printf("missing %s\n", m.c_str());
            return 0;
        }
        if (command == "set" && argc > 2) {
            // The assignments work on this copy, which is stored after the last one succeeds, so
            // one bad argument means none of them takes effect. A name given twice keeps its last
            // value.
            Profile p = machine::GetProfile();
            for (int i = 2; i < argc; ++i) {
                const std::string arg = argv[i];
                // Splits at the first "=" so that the value may contain more: "drive_free=C=5"
                // gives the name "drive_free" and the value "C=5".
                const size_t eq = arg.find('=');
                if (eq == std::string::npos) throw std::invalid_argument("expected NAME=VALUE: " + arg);
                const std::string name = arg.substr(0, eq);
                bool found = false;
                for (const auto& f : Fields())
                    if (name == f.name) {
                        f.set(p, arg.substr(eq + 1));
                        found = true;
                    }
                if (!found) throw std::invalid_argument("no profile field " + name);
            }
            machine::SetProfile(p);
            return 0;
        }
        if (command == "missing" && argc > 2) {
            machine::UpdateProfile([&](Profile& p) {
                for (int i = 2; i < argc; ++i) {
                    const std::string entry = argv[i];
                    // The search for "!" comes first, so an empty argument is refused before
                    // front() and back(), which need at least one character.
                    if (entry.find('!') == std::string::npos || entry.front() == '!' || entry.back() == '!')
                        throw std::invalid_argument("expected MODULE!NAME: " + entry);
                    bool present = false;
                    // Names are compared exactly, including case. The list grows as the loop runs,
                    // so a repeat within the same command is dropped too.
                    for (const auto& m : p.missing_entries) present |= m == entry;
                    if (!present) p.missing_entries.push_back(entry);
                }
            });
            return 0;
        }
        // The machine's next start: the moves and deletions a setup left for it (files that
        // were in use), then the RunOnce entries. Not while a setup is changing the machine.
        // The restart holds the machine for all of it; the programs it runs (a setup resumed
        // after its reboot) change the machine under that hold, as a setup another setup
        // started does. A stop (SIGTERM, SIGINT, SIGHUP) ends the program under way with it.
        if (command == "restart" && argc == 2) {
            // The lock sits on the root directory itself, and LOCK_NB makes a held lock fail at
            // once instead of waiting. O_CLOEXEC keeps the descriptor out of the programs started:
            // a flock lasts while any copy of its descriptor is open, so an inherited one could
            // outlive the close below.
            const int root = ::open(machine::Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (root < 0 || ::flock(root, LOCK_EX | LOCK_NB) != 0)
                throw std::runtime_error("a setup is changing this machine: restart it once the setup has ended");
            machine::NameHolderToChildren();
            for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
                // Zeroed, so SA_RESTART is not set: a blocking call that a signal can interrupt
                // returns early instead of resuming, which lets the stop be noticed.
                struct sigaction action{};
                action.sa_handler = OnStop;
                sigemptyset(&action.sa_mask);
                ::sigaction(s, &action, nullptr);
            }
            // The callback lets the restart ask whether a stop signal has arrived.
            const win32::RestartReport report = win32::RestartMachine([] { return g_stop != 0; });
            ::close(root);
            for (const std::string& line : report.ran) std::printf("ran %s\n", line.c_str());
            for (const std::string& line : report.not_started) std::printf("not started %s\n", line.c_str());
            for (const std::string& line : report.failed_operations) std::printf("failed %s\n", line.c_str());
            // Flushed so that the report comes before the note on stderr when both go to the same
            // place.
            std::fflush(stdout);
            if (report.stopped || g_stop) {
                std::fprintf(stderr, "tvxmachine: stopped: the program under way was ended; the RunOnce entries "
                                     "left wait for the next start\n");
                // Follows the shell's convention for a program ended by a signal: SIGINT (2) gives
                // 130 and SIGTERM (15) gives 143. SIGTERM also stands in when the report says
                // stopped but no signal was recorded.
                return 128 + (g_stop ? static_cast<int>(g_stop) : SIGTERM);
            }
            return report.failed_operations.empty() && report.not_started.empty() ? 0 : 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tvxmachine: %s\n", e.what());
        return 1;
    }
    // Reached by an unknown command and by a known one with the wrong number of arguments, such as
    // "set" without an assignment.
    return Usage();
}
