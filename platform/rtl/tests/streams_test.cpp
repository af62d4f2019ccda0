/*
 * Sends five bytes through a memory stream into a file and back, checking short reads, exact reads
 * and failed opens on the way.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "rtl/exceptions.h"
#include "rtl/streams.h"

TEST(Streams, MemoryAndFileRoundTrip) {
    rtl::TMemoryStream m;
    m.WriteBuffer("hello", 5);
    EXPECT_EQ(m.Size(), 5);
    m.SetPosition(1);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 4);
    EXPECT_STREQ(buf, "ello");
    EXPECT_THROW(m.ReadBuffer(buf, 1), rtl::EReadError);

    auto path = std::filesystem::temp_directory_path() / ("rtl_stream_" + std::to_string(::getpid()));
    {
        rtl::TFileStream f(path.string(), rtl::fmCreate);
        // m stands at its end here, yet r.Size() is 5 below: a count of 0 copies the whole source
        // from its start.
        f.CopyFrom(m, 0);
    }
    rtl::TFileStream r(path.string(), rtl::fmOpenRead | rtl::fmShareDenyWrite);
    EXPECT_EQ(r.Size(), 5);
    std::string s(5, '\0');
    r.ReadBuffer(s.data(), 5);
    EXPECT_EQ(s, "hello");
    EXPECT_THROW(rtl::TFileStream(path.string(), rtl::fmCreate | rtl::fmExclusive), rtl::EFCreateError);
    std::filesystem::remove(path);
    EXPECT_THROW(rtl::TFileStream(path.string(), rtl::fmOpenRead), rtl::EFOpenError);
}
