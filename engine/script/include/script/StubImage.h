// The engine's executable image and the data appended after it. The image end is computed from
// the file's own ELF headers; everything from that offset on is appended data (the setup script,
// or the runtime message file after the archive library).
#pragma once
#include <cstdint>
#include <string>

#include "rtl/streams.h"

namespace tarvex {

// End of the executable image in the file at hostPath: the largest end of the ELF header, the
// program and section header tables, any program header's file contents and any section that
// occupies file space. Raises rtl::EInOutError when the file is not a readable ELF image or its
// end does not fit 32 bits.
uint32_t GetImageEnd(const std::string& hostPath);

// Copies the bytes after the image end (GetImageEnd(module), or forcedEnd when not 0) of source
// to target. False, and nothing written, when the source has no bytes after the image end.
// The file form creates or replaces target.
bool SplitStubTail(const std::string& source, const std::string& target, const std::string& module, uint32_t forcedEnd);
bool SplitStubTail(const std::string& source, rtl::TStream& target, const std::string& module, uint32_t forcedEnd);

// A new setup executable: the image part of engineImage followed by the whole of scriptFile.
// Returns false when a file cannot be read or written.
bool BuildLightModeSetup(const std::string& engineImage, const std::string& scriptFile, const std::string& target);

}  // namespace tarvex
