// GUIDs: layout, comparison, text forms and creation.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "com/bstr.h"
#include "com/hresult.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using UUID = GUID;

bool operator==(const GUID& a, const GUID& b);
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into `text` (room for 39); the
// number of characters written with the terminator, 0 when there is no room.
INT StringFromGUID2(REFGUID guid, LPOLESTR text, INT room);
// Braced text to GUID; CO_E_CLASSSTRING / E_INVALIDARG for malformed text.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);
HRESULT IIDFromString(LPCOLESTR text, IID* out);

// A new random (version 4) GUID.
RPC_STATUS UuidCreate(UUID* out);
// 36-character form without braces, lower case, allocated for RpcStringFreeA.
RPC_STATUS UuidToStringA(const UUID* uuid, unsigned char** out);
RPC_STATUS UuidFromStringA(const unsigned char* text, UUID* out);
RPC_STATUS RpcStringFreeA(unsigned char** text);

namespace com {

// "{...}" in upper case, the registry's form.
std::string guid_to_string(const GUID& guid);
// Accepts the braced and the bare 36-character form, any case.
std::optional<GUID> parse_guid(std::string_view text);
// A GUID from its text in the source; the text must be well formed.
GUID guid(std::string_view text);

// ANSI (Latin-1 here) to BSTR-compatible text and back, for the layer's own
// short strings (names, ProgIDs, GUID texts).
std::u16string widen(std::string_view text);
std::string narrow(std::u16string_view text);

}  // namespace com
