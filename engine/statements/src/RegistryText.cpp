#include "statements/RegistryText.h"

#include <cstring>

namespace tarvex {

namespace {

constexpr uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

// The bytes up to the first zero byte, or all of them.
std::string UpToZero(const uint8_t* data, size_t size) {
    const void* zero = size ? std::memchr(data, 0, size) : nullptr;
    const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
    return std::string(reinterpret_cast<const char*>(data), n);
}

}  // namespace

std::string BytesToHexText(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

bool RegistryValueText(uint32_t type, const uint8_t* data, size_t size, std::string& text) {
    text.clear();
    switch (type) {
        case kRegSz:
        case kRegExpandSz:
            text = UpToZero(data, size);
            return true;
        case kRegDword: {
            // A shorter value holds its low bytes; bytes past the fourth are not part of it. A
            // DWORD is unsigned: FFFFFFFF reads 4294967295, the number Write Registry took.
            uint32_t value = 0;
            for (size_t i = 0; i < size && i < 4; ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
            text = std::to_string(value);
            return true;
        }
        case kRegBinary:
            text = BytesToHexText(data, size);
            return true;
        case kRegMultiSz: {
            size_t at = 0;
            bool first = true;
            while (at < size) {
                const std::string item = UpToZero(data + at, size - at);
                if (item.empty()) break;  // the empty string that ends the list
                if (!first) text += "$NEWLINE$";
                text += item;
                first = false;
                at += item.size() + 1;
            }
            return true;
        }
        default:
            return false;
    }
}

bool IsRegistryResultWord(const std::string& text) {
    return text == kRegNoKey || text == kRegNoValue || text == kRegReadError || text == kRegUnknownType;
}

}  // namespace tarvex
