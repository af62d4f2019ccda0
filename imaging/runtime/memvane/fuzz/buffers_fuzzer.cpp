// Fuzz target: records and lines read from an untrusted file, and the string
// operations that walk text.
#include "memvane/qx_dynamic_buffers.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Each loop ends because a successful read uses up input: a record at least its 4 length bytes, a
// line at least one character.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // fmemopen takes a writable pointer, so it gets a copy of the constant input.
    std::vector<uint8_t> bytes(data, data + size);
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!file)
        return 0;
    dynamic_buffer_class record;
    while (record.read_from_file(file)) {
    }
    std::rewind(file);
    dynamic_buffer_char_class line;
    while (line.fgets(file)) {
    }
    std::rewind(file);
    dynamic_buffer_wchar_class wide_line;
    while (wide_line.fgetws(file)) {
    }
    std::fclose(file);

    const std::string text(reinterpret_cast<const char*>(data), size);
    // Only the input up to its first NUL reaches the string.
    dynamic_buffer_char_class s(text.c_str());
    s.increment_string();
    s.commaize_string();
    // Here and in the next call the source is the buffer's own block.
    s += s;
    s.strncpy(s, static_cast<uint32_t>(size));
    (void)s.mid(static_cast<uint32_t>(size / 2), 3);
    dynamic_buffer_wchar_class w(static_cast<const char*>(s));
    w.increment_string();
    dynamic_buffer_char_class back(static_cast<const char16_t*>(w));
    return 0;
}
