// The service's queries of the installed-products store, and the output convention of its
// text-returning calls. They live in a library of their own, which needs no package reader:
// a run that only asks whether a product is installed never maps the package libraries.
#include <cstring>

#include "msi/msi.h"
#include "store.h"
#include "win32/error.h"
#include "win32/library.h"

namespace msi {

UINT CopyTextOut(const std::string& text, LPSTR buffer, DWORD* size) {
    if (!size) return buffer ? ERROR_INVALID_PARAMETER : 0u;
    const DWORD room = *size;
    *size = static_cast<DWORD>(text.size());
    if (!buffer) return 0;
    if (room <= text.size()) {
        if (room > 0) {
            std::memcpy(buffer, text.data(), room - 1);
            buffer[room - 1] = '\0';
        }
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace msi

using namespace msi;

INSTALLSTATE MsiQueryProductStateA(LPCSTR product) {
    if (!product) return INSTALLSTATE_UNKNOWN;
    const auto p = FindProduct(product);
    return p ? p->state : INSTALLSTATE_UNKNOWN;
}

UINT MsiGetProductInfoA(LPCSTR product, LPCSTR property, LPSTR buffer, DWORD* size) {
    if (!product || !property) return ERROR_INVALID_PARAMETER;
    const auto p = FindProduct(product);
    if (!p) return ERROR_UNKNOWN_PRODUCT;
    const std::string name = property;
    std::string value;
    if (name == "PackageCode")
        value = p->packageCode;
    else if (name == "VersionString")
        value = p->version;
    else if (name == "ProductName")
        value = p->name;
    else if (name == "Publisher")
        value = p->publisher;
    else if (name == "InstallSource" || name == "LastUsedSource")
        value = p->sourceFolder;
    else
        return ERROR_UNKNOWN_PROPERTY;
    return CopyTextOut(value, buffer, size);
}

namespace msi {

namespace {

using win32::Proc;

// The rest of "msi.dll" comes with the package library, which the loader maps when one of
// its entry points is asked for.
const win32::Builtins kProducts("msi.dll", {{"MsiQueryProductStateA", Proc(&MsiQueryProductStateA)},
                                            {"MsiGetProductInfoA", Proc(&MsiGetProductInfoA)}});

}  // namespace

void EnsureProductsRegistered() { (void)kProducts; }

}  // namespace msi
