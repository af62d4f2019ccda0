// The media a built setup carries beside its executable: the archive library with the
// runtime message file appended after its image.
#pragma once
#include <filesystem>

namespace tvxbuild {

// The archive library of an engine build: "zet.lib" beside the engine, else in the
// shared-library folder next to the engine's folder.
std::filesystem::path DefaultArchiveLibrary(const std::filesystem::path& engine);

// Writes `folder`/zet.lib: the image of `library` (without any data an earlier build
// appended) followed by the whole runtime message file. Raises std::runtime_error.
void WriteArchiveLibrary(const std::filesystem::path& library, const std::filesystem::path& messageFile,
                         const std::filesystem::path& folder);

}  // namespace tvxbuild
