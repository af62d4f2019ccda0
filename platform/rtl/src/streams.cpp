/*
 * Moves bytes between callers, memory and host files. The base class builds its exact-count and
 * copy helpers on the virtual Read, Write and Seek, which a derived stream supplies. Read and
 * Write report a short count as a number; ReadBuffer and WriteBuffer turn it into an exception,
 * and CopyFrom relies on that to stop. Each stream has a single position, shared by reading and
 * writing.
 */
#include "rtl/streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/paths.h"
#include "rtl/exceptions.h"

namespace rtl {

std::string ReadRest(std::istream& in) {
    std::string text;
    // The last block is usually short: read() then fails, but gcount() is above 0 and its bytes
    // still count. 70000 bytes arrive as 65536 and 4464, and a third read that gets 0 ends the
    // loop.
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<size_t>(in.gcount()));
    return text;
}

int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Only a count of 0 rewinds the source; any other count copies from where the source stands.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    std::vector<uint8_t> buf(64 * 1024);
    int64_t left = count;
    while (left > 0) {
        // 150000 bytes go as 65536, 65536 and 18928.
        int64_t n = left < static_cast<int64_t>(buf.size()) ? left : static_cast<int64_t>(buf.size());
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        left -= n;
    }
    return count;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= Size()) return 0;
    int64_t n = Size() - pos_;
    if (n > count) n = count;
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Seek may have left pos_ past the end; resize fills the gap with zeros. With 10 bytes held,
    // writing 5 at position 20 gives 25, of which 10 to 19 are zero.
    if (pos_ + count > Size()) data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : Size();
    int64_t p = base + offset;
    if (p < 0) p = 0;
    pos_ = p;
    return pos_;
}

TFileStream::TFileStream(const std::string& path, uint32_t mode) {
    const char* how = "rb";
    // fmCreate is several bits, so all of them must be set.
    const bool create = (mode & fmCreate) == fmCreate;
    if (create) how = (mode & fmExclusive) ? "w+xb" : "w+b";
    else if ((mode & 3) == fmOpenWrite || (mode & 3) == fmOpenReadWrite) how = "r+b";
    if (create || (mode & 3) != fmOpenRead) {
        // A writer opens where the name leads inside the machine, never through a link met
        // meanwhile, and never writes in place a file that has other names.
        int flags = O_RDWR;
        if (create) flags |= O_CREAT | O_TRUNC | ((mode & fmExclusive) ? O_EXCL : 0);
        const int fd = machine::OpenForWriting(path, flags, 0666);
        if (fd >= 0) {
            // O_EXCL has already settled exclusive creation, so fdopen gets a plain "w+b", which
            // does not truncate.
            file_.reset(::fdopen(fd, create ? "w+b" : how));
            if (!file_) {
                // close() may overwrite errno, which the exception text below reads.
                const int e = errno;
                ::close(fd);
                errno = e;
            }
        }
    } else {
        file_.reset(std::fopen(path.c_str(), how));
    }
    if (!file_) {
        if (create) throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(errno));
        throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
    }
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_.get()));
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    return static_cast<int64_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_.get()));
}

void TFileStream::Flush() {
    // The error flag of a FILE is sticky, so ferror also reports an earlier failed write when this
    // flush itself succeeds.
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get()))
        throw EWriteError(std::string("Stream write error. ") + std::strerror(errno));
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    if (fseeko(file_.get(), offset, whence) != 0) throw EStreamError("Stream seek error");
    return static_cast<int64_t>(ftello(file_.get()));
}

}  // namespace rtl
