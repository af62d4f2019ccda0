#pragma once
// For the life of one object the calling thread reads and writes UTF-8, whatever the process's
// locale. libarchive converts entry names through the thread's character set: the reader then
// hands every name over as UTF-8 text (a zip's names without the UTF-8 flag from their own code
// page), and the writers turn UTF-8 names into the format's own encoding (UTF-16 in a 7z
// archive) instead of dropping a name outside ASCII.
#include <locale.h>

namespace zet {

class Utf8Thread {
public:
    Utf8Thread() {
        static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8) previous_ = ::uselocale(utf8);
    }
    ~Utf8Thread() {
        if (previous_) ::uselocale(previous_);
    }
    Utf8Thread(const Utf8Thread&) = delete;
    Utf8Thread& operator=(const Utf8Thread&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace zet
