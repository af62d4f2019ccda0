// Making archives that zet.lib reads: the support archive of a setup from a folder,
// and archives for tests and benchmarks. Not part of the library's exports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zet::pack {

struct Options {
    std::string format = "7zip";  // "7zip" or "zip"
    std::string password;         // zip only: entries encrypted with AES-256
    std::string compression;      // format option text, e.g. "7zip:compression=lzma2"; empty: default
};

// Up to this many bytes of files, a 7zip archive packed with the default compression is
// packed at its lowest level.
constexpr uintmax_t kSmallFolderBytes = 64 * 1024;

// Writes every file and folder below `folder` into `archive` (created or replaced),
// names relative to the folder with '/' separators, in name order. Symbolic links
// are not followed and not stored. False with *error set on failure.
bool PackFolder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                const Options& options, std::string* error = nullptr);

}  // namespace zet::pack
