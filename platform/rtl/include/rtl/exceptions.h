// Exception classes of the run-time: every failure the engine raises derives from Exception
// and carries its message text.
#pragma once
#include <stdexcept>
#include <string>

namespace rtl {

// Derives from std::runtime_error, so a handler for std::exception catches these too.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    // what() gives a C string, so a message holding a NUL byte comes back cut there.
    std::string Message() const { return what(); }
};

// The closing semicolon belongs to the macro, so its uses carry none.
#define RTL_EXCEPTION(Name, Base)                                              \
    class Name : public Base {                                                \
    public:                                                                   \
        explicit Name(const std::string& message) : Base(message) {}          \
    };

// A base has to be listed before its derived classes: a handler for EStreamError also catches the
// open, create, read and write errors after it.
RTL_EXCEPTION(EArgumentException, Exception)
RTL_EXCEPTION(EArgumentOutOfRangeException, EArgumentException)
RTL_EXCEPTION(ENotSupportedException, Exception)
RTL_EXCEPTION(EConvertError, Exception)
RTL_EXCEPTION(EStreamError, Exception)
RTL_EXCEPTION(EFOpenError, EStreamError)
RTL_EXCEPTION(EFCreateError, EStreamError)
RTL_EXCEPTION(EReadError, EStreamError)
RTL_EXCEPTION(EWriteError, EStreamError)
RTL_EXCEPTION(EInOutError, Exception)

#undef RTL_EXCEPTION

}  // namespace rtl
