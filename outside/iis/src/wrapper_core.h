// The web server work behind the support libraries "ahadmin_wrapper.dll" and
// "ahadmin_wrapper_ex.dll", on the local host's web server of the machine.
//
// Property texts: a text as it is, a number in decimal, a flag "True" or "False", a list's
// entries joined by ";". The plain property calls address the site (empty folder) or its
// folder "Root/<folder>"; the extended ones address the application pool that the site or
// folder runs in (its AppPoolId, "DefaultAppPool" when none is set).
#pragma once
#include <cstdint>
#include <string>

namespace iis::wrapper {

// Copies the text into a caller's buffer of `size` bytes, cut to fit, always terminated.
void CopyOut(const std::string& text, char* buffer, int32_t size);

bool GetProperty(int32_t site, const std::string& folder, const std::string& property, bool extended,
                 std::string& value);
bool SetProperty(int32_t site, const std::string& folder, const std::string& property, bool extended,
                 const std::string& value);

}  // namespace iis::wrapper
