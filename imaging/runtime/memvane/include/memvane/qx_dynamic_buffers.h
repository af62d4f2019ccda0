// Dynamic buffers: a growable byte buffer and its narrow and 16-bit string
// forms. Storage is always exactly as large as the contents (no spare
// capacity); the string forms always hold a terminated string, so the empty
// string occupies one character. Blocks live on the C heap shared by all
// libraries.
#pragma once

#include "com/bstr.h"

#include <cstdint>
#include <cstdio>
#include <exception>

// Thrown when a block cannot be allocated; the object keeps its old block.
class dynamic_buffer_exception : public std::exception {
public:
    dynamic_buffer_exception();
    explicit dynamic_buffer_exception(const char* message);
    dynamic_buffer_exception(const dynamic_buffer_exception& other);
    dynamic_buffer_exception& operator=(const dynamic_buffer_exception& other);
    ~dynamic_buffer_exception() override;
    const char* what() const noexcept override;

private:
    char message_text[256];
};

class dynamic_buffer_class {
public:
    // Largest record read_from_file accepts.
    static constexpr uint32_t max_record_size = 256u * 1024u * 1024u;

    dynamic_buffer_class() = default;
    dynamic_buffer_class(const dynamic_buffer_class& other);
    ~dynamic_buffer_class();
    dynamic_buffer_class& operator=(const dynamic_buffer_class& other);

    void verify_integrity() const;
    // Reallocates to exactly `size` bytes, keeping the old contents up to
    // the smaller size; 0 frees the block.
    void set_size(uint32_t size);
    void delete_buffer();
    void copy_to_dynamic_buffer(const void* source, uint32_t length);
    void copy_from_dynamic_buffer(void* destination) const;
    uint32_t get_buffer_size() const { return buffer_size; }
    operator void*() const { return buffer_ptr; }

    // One record: the length as 4 bytes, most significant first, then the
    // bytes. A record whose length goes past the file's end or beyond
    // max_record_size is refused: false, the buffer unchanged.
    bool read_from_file(FILE* file);
    bool write_to_file(FILE* file) const;

protected:
    void* buffer_ptr = nullptr;
    uint32_t buffer_size = 0;
};

class dynamic_buffer_char_class : public dynamic_buffer_class {
public:
    dynamic_buffer_char_class();
    dynamic_buffer_char_class(const char* text);
    dynamic_buffer_char_class(const char16_t* text);
    dynamic_buffer_char_class(int number);
    dynamic_buffer_char_class(const dynamic_buffer_char_class& other);
    ~dynamic_buffer_char_class();

    void verify_integrity() const;

    dynamic_buffer_char_class& operator=(char c);
    dynamic_buffer_char_class& operator=(const char* text);
    dynamic_buffer_char_class& operator=(const char16_t* text);
    dynamic_buffer_char_class& operator=(const dynamic_buffer_char_class& other);
    dynamic_buffer_char_class& operator+=(char c);
    dynamic_buffer_char_class& operator+=(const char* text);
    operator const char*() const { return static_cast<const char*>(buffer_ptr); }

    // A new BSTR of the text; null when the allocation fails.
    BSTR allocate_bstr() const;
    void commaize_string();
    void increment_string();
    dynamic_buffer_char_class left(uint32_t count) const;
    dynamic_buffer_char_class right(uint32_t count) const;
    dynamic_buffer_char_class mid(uint32_t start, uint32_t count) const;
    dynamic_buffer_char_class mid(uint32_t start) const;

    char* strcpy(const char* source);
    char* strncpy(const char* source, uint32_t count);
    char* _tcsncpy(const char* source, uint32_t count);
    char* strcat(const char* source);
    char* _strupr();
    char* _strlwr();
    // Reads one line, line feed included, into a block grown by 1,000
    // characters at a time; null at the end of the file.
    char* fgets(FILE* stream);

private:
    char* text() const { return static_cast<char*>(buffer_ptr); }
};

class dynamic_buffer_wchar_class : public dynamic_buffer_class {
public:
    dynamic_buffer_wchar_class();
    dynamic_buffer_wchar_class(const char* text);
    dynamic_buffer_wchar_class(const char16_t* text);
    dynamic_buffer_wchar_class(int number);
    dynamic_buffer_wchar_class(const dynamic_buffer_wchar_class& other);
    ~dynamic_buffer_wchar_class();

    void verify_integrity() const;

    dynamic_buffer_wchar_class& operator=(char16_t c);
    dynamic_buffer_wchar_class& operator=(const char* text);
    dynamic_buffer_wchar_class& operator=(const char16_t* text);
    dynamic_buffer_wchar_class& operator=(const dynamic_buffer_wchar_class& other);
    dynamic_buffer_wchar_class& operator+=(char16_t c);
    dynamic_buffer_wchar_class& operator+=(const char16_t* text);
    operator const char16_t*() const { return static_cast<const char16_t*>(buffer_ptr); }

    BSTR allocate_bstr() const;
    void commaize_string();
    void increment_string();
    dynamic_buffer_wchar_class left(uint32_t count) const;
    dynamic_buffer_wchar_class right(uint32_t count) const;
    dynamic_buffer_wchar_class mid(uint32_t start, uint32_t count) const;
    dynamic_buffer_wchar_class mid(uint32_t start) const;

    char16_t* wcscpy(const char16_t* source);
    char16_t* wcsncpy(const char16_t* source, uint32_t count);
    char16_t* wcscat(const char16_t* source);
    char16_t* _wcsupr();
    char16_t* _wcslwr();
    // Reads one line of 16-bit units (little-endian, as written by a wide
    // binary stream), line feed included; null at the end of the file.
    char16_t* fgetws(FILE* stream);

private:
    char16_t* text() const { return static_cast<char16_t*>(buffer_ptr); }
};

bool operator==(const dynamic_buffer_char_class& a, const char* b);
bool operator==(const char* a, const dynamic_buffer_char_class& b);
bool operator==(const dynamic_buffer_char_class& a, const dynamic_buffer_char_class& b);
bool operator!=(const dynamic_buffer_char_class& a, const char* b);
bool operator!=(const char* a, const dynamic_buffer_char_class& b);
bool operator!=(const dynamic_buffer_char_class& a, const dynamic_buffer_char_class& b);
dynamic_buffer_char_class operator+(const dynamic_buffer_char_class& a, char b);
dynamic_buffer_char_class operator+(char a, const dynamic_buffer_char_class& b);
dynamic_buffer_char_class operator+(const dynamic_buffer_char_class& a, const char* b);
dynamic_buffer_char_class operator+(const char* a, const dynamic_buffer_char_class& b);
dynamic_buffer_char_class operator+(const dynamic_buffer_char_class& a,
                                    const dynamic_buffer_char_class& b);

bool operator==(const dynamic_buffer_wchar_class& a, const char16_t* b);
bool operator==(const char16_t* a, const dynamic_buffer_wchar_class& b);
bool operator==(const dynamic_buffer_wchar_class& a, const dynamic_buffer_wchar_class& b);
bool operator!=(const dynamic_buffer_wchar_class& a, const char16_t* b);
bool operator!=(const char16_t* a, const dynamic_buffer_wchar_class& b);
bool operator!=(const dynamic_buffer_wchar_class& a, const dynamic_buffer_wchar_class& b);
dynamic_buffer_wchar_class operator+(const dynamic_buffer_wchar_class& a, char16_t b);
dynamic_buffer_wchar_class operator+(char16_t a, const dynamic_buffer_wchar_class& b);
dynamic_buffer_wchar_class operator+(const dynamic_buffer_wchar_class& a, const char16_t* b);
dynamic_buffer_wchar_class operator+(const char16_t* a, const dynamic_buffer_wchar_class& b);
dynamic_buffer_wchar_class operator+(const dynamic_buffer_wchar_class& a,
                                     const dynamic_buffer_wchar_class& b);
