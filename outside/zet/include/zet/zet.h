// The archive library "zet.lib": lists and extracts 7z and zip archives
// (zip entries may be AES-256 encrypted) for the setup engine.
//
// Four exported C functions. The library file is named "zet.lib" (no "lib"
// prefix, no ".so" suffix) so that the engine finds it both ways it looks for
// it: as the load-time import of the executable (the file name is its soname,
// found through the executable's run path) and by name beside the executable,
// where start-up reads the runtime message file appended after its image.
#pragma once

#include <cstdint>

#if defined(ZET_BUILDING)
#define ZET_API extern "C" __attribute__((visibility("default")))
#else
#define ZET_API extern "C"
#endif

// One listed entry. The file name is a native pointer here (8 bytes), so the
// record is 56 bytes rather than the 48 of a 32-bit build; it never crosses a
// file, only this call interface. The name stays valid until CloseListArchive.
struct ZetItem {
    const char* name;          // path inside the archive, '/' separated, zero-terminated
    uint32_t reserved1;
    uint64_t size;             // unpacked size
    uint64_t packed_size;      // packed size where the format tells it, else 0
    uint64_t reserved2;
    uint64_t file_time;        // FILETIME (100 ns since 1601-01-01, UTC)
    uint32_t attributes;       // FILE_ATTRIBUTE_* bits (0x10 folder, 0x20 file, 0x01 read-only)
    uint32_t reserved3;
};

// The names to extract: an array of pointers to zero-terminated names and its count.
struct TSZW_TARGETFILES {
    char** names;
    uint32_t count;
};

// Size of the buffer handed to the password callback, terminating zero included.
constexpr uint32_t ZET_PASSWORD_BUFFER_SIZE = 256;

// Password callback: fill the buffer (at most ZET_PASSWORD_BUFFER_SIZE bytes,
// zero-terminated) and answer 1, or answer 0 when there is no password to give.
// The library asks at most ZET_PASSWORD_TRIES times per call.
using ZetPasswordCallback = int32_t (*)(char* buffer);
constexpr int32_t ZET_PASSWORD_TRIES = 8;

// Accept callback: (index of the entry in the archive, entry count); 0 skips the entry.
using ZetAcceptCallback = int32_t (*)(int32_t index, int32_t count);

// Progress callback, after each extracted entry: (entry name, entries done,
// entries to extract, KiB written so far, KiB to write); 0 cancels the extraction.
using ZetProgressCallback = int32_t (*)(const char* name, int32_t done, int32_t total,
                                        int32_t kib_done, int32_t kib_total);

// Overwrite callback, when the destination file exists: (existing path, its size low
// and high 32 bits, its FILETIME low and high, entry name, entry size low and high,
// entry FILETIME low and high). Answers: the ZET_OVERWRITE_* values; any other answer keeps
// the existing file.
using ZetOverwriteCallback = int32_t (*)(const char* existing, uint32_t size_lo, uint32_t size_hi,
                                         uint32_t time_lo, uint32_t time_hi, const char* entry,
                                         uint32_t new_size_lo, uint32_t new_size_hi,
                                         uint32_t new_time_lo, uint32_t new_time_hi);
constexpr int32_t ZET_OVERWRITE_CANCEL = 0;    // stop the extraction (ZET_ERROR_CANCELLED)
constexpr int32_t ZET_OVERWRITE_SKIP = 1;      // keep the existing file
constexpr int32_t ZET_OVERWRITE_SKIP_ALL = 2;  // keep every existing file, ask no more
constexpr int32_t ZET_OVERWRITE_YES = 3;       // replace it
constexpr int32_t ZET_OVERWRITE_ALL = 4;       // replace every existing file, ask no more

// Second argument of ExtractArchive.
constexpr int32_t ZET_EXTRACT = 1;
// Path option of ExtractArchive.
constexpr int32_t ZET_KEEP_PATHS = 0;   // entries keep their folders
constexpr int32_t ZET_NO_PATHS = 1;     // every file lands in the destination itself

// Error codes of GetLastArchiveError.
constexpr int32_t ZET_ERROR_NONE = 0;
constexpr int32_t ZET_ERROR_NOT_FOUND = 1001;      // the archive file does not exist
constexpr int32_t ZET_ERROR_ILLEGAL_PATH = 1002;   // absolute, drive, ".." or unaddressable name, or a link entry
constexpr int32_t ZET_ERROR_CANNOT_OPEN = 1003;    // unsupported archive or incorrect password
constexpr int32_t ZET_ERROR_DAMAGED = 1004;        // damaged, truncated or tampered data, or a wrong entry size
constexpr int32_t ZET_ERROR_WRITE = 1005;          // a file or folder of the destination cannot be written
constexpr int32_t ZET_ERROR_CANCELLED = 1006;      // a callback cancelled
constexpr int32_t ZET_ERROR_ARGUMENT = 1007;       // a missing or invalid argument

// Lists the archive. On success returns a handle and sets *items to the first of
// *count consecutive records; on failure returns 0. An archive holding any illegal
// entry (see ZET_ERROR_ILLEGAL_PATH) fails. The three reserved arguments are 0.
ZET_API void* OpenListArchive(const char* archive, int32_t reserved1, ZetPasswordCallback password_cb,
                              int32_t reserved2, int32_t reserved3, int32_t reserved4,
                              const char* password, ZetItem** items, int32_t* count);

// Frees a handle of OpenListArchive and its records. Answers 1, or 0 for a null handle.
ZET_API int32_t CloseListArchive(void* handle);

// Extracts the named entries (every entry when targets is null) into the destination
// folder, which must exist. Answers non-zero on success, 0 on failure. An illegal
// entry stops the extraction before anything of it is written. An entry whose data
// fails its check (CRC, authentication) or differs from its declared size fails the
// extraction and leaves no file: each file is written under a passing name and takes its
// own only when whole, so an existing file it would replace stays as it was.
// The archive path is a Windows path of the machine or a host path ("/..."), read as
// given; the destination is always a Windows path of the machine (a rooted path lies on
// the current drive, a relative one below the current folder).
ZET_API int32_t ExtractArchive(const char* archive, int32_t mode, const char* destination,
                               const TSZW_TARGETFILES* targets, int32_t path_option,
                               const char* password, ZetPasswordCallback password_cb,
                               ZetProgressCallback progress_cb, ZetAcceptCallback accept_cb,
                               ZetOverwriteCallback overwrite_cb);

// Error code of the last failed call on this thread (0 after a successful one).
ZET_API int32_t GetLastArchiveError(int32_t reserved);
