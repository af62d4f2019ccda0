// Length-prefixed UTF-16 strings on the C heap, so that a BSTR made by one
// library can be freed by any other.
#include "com/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t prefix_bytes = sizeof(uint32_t);

uint32_t* header_of(BSTR text)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - prefix_bytes);
}

// Allocates a block for `byte_length` bytes of text plus the 16-bit
// terminator and copies `source` (or zeros) in; null on failure.
BSTR allocate(const void* source, size_t byte_length)
{
    if (byte_length > UINT32_MAX - prefix_bytes - sizeof(OLECHAR) - 1)
        return nullptr;
    // One extra byte keeps an odd byte length terminated by a full OLECHAR.
    const size_t total = prefix_bytes + byte_length + sizeof(OLECHAR) + (byte_length & 1);
    auto* block = static_cast<char*>(std::malloc(total));
    if (!block)
        return nullptr;
    const uint32_t stored = static_cast<uint32_t>(byte_length);
    std::memcpy(block, &stored, prefix_bytes);
    char* text = block + prefix_bytes;
    if (source)
        std::memcpy(text, source, byte_length);
    else
        std::memset(text, 0, byte_length);
    std::memset(text + byte_length, 0, total - prefix_bytes - byte_length);
    return reinterpret_cast<BSTR>(text);
}

size_t text_length(const OLECHAR* text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    return allocate(text, text_length(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    return allocate(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length)
{
    return allocate(bytes, length);
}

INT SysReAllocString(BSTR* target, const OLECHAR* text)
{
    if (!target)
        return FALSE;
    return SysReAllocStringLen(target, text, text ? static_cast<UINT>(text_length(text)) : 0);
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length)
{
    if (!target)
        return FALSE;
    // The source may lie inside the old string: copy before freeing.
    BSTR fresh = allocate(text, static_cast<size_t>(length) * sizeof(OLECHAR));
    if (!fresh)
        return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(header_of(text));
}

UINT SysStringLen(BSTR text)
{
    return text ? *header_of(text) / sizeof(OLECHAR) : 0;
}

UINT SysStringByteLen(BSTR text)
{
    return text ? *header_of(text) : 0;
}
