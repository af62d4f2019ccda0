#include "hostpath.h"

#include "machine/paths.h"

namespace zet {

std::string ToHostPath(const char* path) {
    if (!path || !*path) return {};
    if (path[0] == '/') return machine::HostPathFromShortForm(path);  // a host file named on purpose, only read
    return ToMachineHostPath(path);
}

std::string ToMachineHostPath(const char* path) {
    if (!path || !*path) return {};
    machine::HostPath host = machine::ResolveAnsi(path);
    return host ? host.host.string() : std::string();
}

}  // namespace zet
