#include "hostpath.h"

namespace zet {

std::string ToHostPath(const char* path) {
    std::string p(path ? path : "");
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace zet
