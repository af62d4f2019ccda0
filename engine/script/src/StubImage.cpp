/*
 * Works out where an ELF executable's own bytes end, and uses that offset either to take off the
 * data appended after it or to append a script there. GetImageEnd checks the identification bytes,
 * picks the 32- or 64-bit layout and returns the furthest offset the headers claim. SplitStubTail
 * copies what lies past that offset, and BuildLightModeSetup writes the image up to it followed by
 * the script. The module that is measured and the source that is split are separate paths and may
 * differ.
 */
#include "script/StubImage.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "rtl/exceptions.h"

namespace tarvex {

namespace {

[[noreturn]] void NotAnImage(const std::string& path) {
    throw rtl::EInOutError("\"" + path + "\" is not a valid executable image");
}

template <typename T>
T ReadAt(rtl::TStream& f, uint64_t offset, uint64_t fileSize, const std::string& path) {
    T v;
    // Subtracting, after the first test has ruled out an underflow, keeps a huge offset from
    // wrapping the sum. In a 100-byte file a 64-byte struct is read at offset 36 and refused at
    // 37.
    if (offset > fileSize || sizeof(T) > fileSize - offset) NotAnImage(path);
    f.SetPosition(static_cast<int64_t>(offset));
    f.ReadBuffer(&v, sizeof(T));
    return v;
}

// Walks one header table: its own end and, for each entry, what fileEnd gives (0 for an entry
// that occupies no file space). Header tables must lie inside the file; their contents may not
// (a truncated image has no tail).
template <typename Entry, typename FileEnd>
uint64_t TableEnd(rtl::TStream& f, uint64_t offset, uint32_t count, uint32_t entrySize, uint64_t size,
                  const std::string& path, FileEnd fileEnd) {
    if (count == 0) return 0;
    // Larger entries are accepted: the walk steps by entrySize and reads just the leading
    // sizeof(Entry) bytes of each.
    if (entrySize < sizeof(Entry)) NotAnImage(path);
    if (offset > size || uint64_t{count} * entrySize > size - offset) NotAnImage(path);
    // Thirteen entries of 56 bytes at offset 64 end at 64 + 728 = 792; an entry's contents can
    // only move that further out.
    uint64_t end = offset + uint64_t{count} * entrySize;
    for (uint32_t i = 0; i < count; ++i)
        end = std::max(end, fileEnd(ReadAt<Entry>(f, offset + uint64_t{i} * entrySize, size, path)));
    return end;
}

template <typename Ehdr, typename Phdr, typename Shdr>
uint64_t ImageEnd(rtl::TStream& f, uint64_t size, const std::string& path) {
    const auto eh = ReadAt<Ehdr>(f, 0, size, path);
    const uint64_t programEnd = TableEnd<Phdr>(f, eh.e_phoff, eh.e_phnum, eh.e_phentsize, size, path,
                                               [](const Phdr& ph) { return uint64_t{ph.p_offset} + ph.p_filesz; });
    const uint64_t sectionEnd = TableEnd<Shdr>(f, eh.e_shoff, eh.e_shnum, eh.e_shentsize, size, path, [](const Shdr& sh) {
        // A NOBITS section has a size in memory but no bytes in the file, so counting sh_size
        // would put the end too far out.
        return sh.sh_type == SHT_NOBITS ? uint64_t{0} : uint64_t{sh.sh_offset} + sh.sh_size;
    });
    return std::max({uint64_t{eh.e_ehsize}, programEnd, sectionEnd});
}

}  // namespace

uint32_t GetImageEnd(const std::string& hostPath) {
    rtl::TFileStream f(hostPath, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const uint64_t size = static_cast<uint64_t>(f.Size());
    // The identification bytes are laid out alike in both classes, so the class can be read before
    // a header type is chosen.
    const auto ident = ReadAt<std::array<unsigned char, EI_NIDENT>>(f, 0, size, hostPath);
    if (std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) NotAnImage(hostPath);
    uint64_t end = 0;
    if (ident[EI_CLASS] == ELFCLASS64) end = ImageEnd<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(f, size, hostPath);
    else if (ident[EI_CLASS] == ELFCLASS32) end = ImageEnd<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(f, size, hostPath);
    else NotAnImage(hostPath);
    // The result is 32 bits wide; a larger end is refused, not cut down to a wrong offset.
    if (end > UINT32_MAX) NotAnImage(hostPath);
    return static_cast<uint32_t>(end);
}

bool SplitStubTail(const std::string& source, rtl::TStream& target, const std::string& module, uint32_t forcedEnd) {
    // Zero means no forced end, so the module is measured.
    const uint32_t end = forcedEnd != 0 ? forcedEnd : GetImageEnd(module);
    rtl::TFileStream src(source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const int64_t size = src.Size();
    if (size <= static_cast<int64_t>(end)) return false;
    src.SetPosition(end);
    target.CopyFrom(src, size - end);
    return true;
}

bool SplitStubTail(const std::string& source, const std::string& target, const std::string& module, uint32_t forcedEnd) {
    const uint32_t end = forcedEnd != 0 ? forcedEnd : GetImageEnd(module);
    {
        // The size is checked before the target is created, so a source without a tail leaves no
        // empty file behind.
        rtl::TFileStream src(source, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        if (src.Size() <= static_cast<int64_t>(end)) return false;
    }
    rtl::TFileStream out(target, rtl::fmCreate);
    return SplitStubTail(source, out, module, end);
}

bool BuildLightModeSetup(const std::string& engineImage, const std::string& scriptFile, const std::string& target) {
    try {
        const uint32_t end = GetImageEnd(engineImage);
        rtl::TFileStream image(engineImage, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream script(scriptFile, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        rtl::TFileStream out(target, rtl::fmCreate);
        // Entries may claim bytes past a truncated file, so the end can exceed the size.
        if (image.Size() < static_cast<int64_t>(end)) return false;
        image.SetPosition(0);
        // Copying stops at the end, so data already appended to the engine image is not carried
        // over.
        out.CopyFrom(image, end);
        const int64_t scriptSize = script.Size();
        if (scriptSize > 0) {
            script.SetPosition(0);
            out.CopyFrom(script, scriptSize);
        }
        return true;
    } catch (const rtl::Exception&) {
        return false;
    }
}

}  // namespace tarvex
