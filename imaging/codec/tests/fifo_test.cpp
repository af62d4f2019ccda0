// A FIFO (or any file that is not a regular file) named as an image is refused at
// once, as a missing file is: no reader waits for the other end of a pipe.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "codec/codrel.h"
#include "tiff_fixtures.h"

namespace {

TEST(ImageFileKinds, AFifoIsRefusedAtOnceAsAMissingFile) {
  codrel_test::temp_folder dir;
  const std::string fifo = dir.file("pipe.tif"), missing = dir.file("missing.tif");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  HGLOBAL dib = CodrelMakeDib(8, 8, 1, 100, 100);
  struct Case {
    const char* name;
    std::function<int64_t(const std::string&)> call;
  };
  const Case cases[] = {
      {"CodrelImageType", [](const std::string& p) { return int64_t{CodrelImageType(p.c_str())}; }},
      {"CodrelGetNumPages", [](const std::string& p) { return int64_t{CodrelGetNumPages(p.c_str(), nullptr)}; }},
      {"CodrelGetImageInfo",
       [](const std::string& p) {
         ImageInfo info{};
         return int64_t{CodrelGetImageInfo(p.c_str(), 1, 0, &info)};
       }},
      {"QxDecompImage",
       [](const std::string& p) {
         HGLOBAL d = QxDecompImage(p.c_str(), 1, 0);
         if (d) GlobalFree(d);
         return int64_t{d != nullptr};
       }},
      {"CodrelCheckPageOffset", [](const std::string& p) { return int64_t{CodrelCheckPageOffset(p.c_str(), 8)}; }},
      {"CodrelTiffType", [](const std::string& p) { return int64_t{CodrelTiffType(p.c_str())}; }},
      {"CodrelGetTiffTagValue",
       [](const std::string& p) {
         int32_t order = 0, type = 0, count = 0;
         return int64_t{CodrelGetTiffTagValue(p.c_str(), 1, 8, 256, &order, &type, &count, nullptr)};
       }},
      {"CodrelAddTagValue",
       [](const std::string& p) {
         int32_t moved = 0;
         return int64_t{CodrelAddTagValue(p.c_str(), 1, 269, 8, 0, 3, "abc", &moved)};
       }},
      {"CodrelReplacePage",
       [dib](const std::string& p) {
         int32_t moved = 0;
         return int64_t{CodrelReplacePage(dib, p.c_str(), 1, 0, 0, 4, 75, &moved)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t as_missing = c.call(missing);
    auto answer = std::async(std::launch::async, [&] { return c.call(fifo); });
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Give each blocked open its other end for a moment, so that the call meets the end of
      // the file and the test can go on.
      do {
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) {
          // Bytes too, for a call that holds the FIFO open for writing itself and so never
          // meets its end: zeros are no image.
          const char zeros[64] = {};
          [[maybe_unused]] const ssize_t written = ::write(fd, zeros, sizeof zeros);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          ::close(fd);
        }
      } while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
      ADD_FAILURE() << "the call waited on the FIFO";
      continue;
    }
    EXPECT_EQ(answer.get(), as_missing);
  }
  GlobalFree(dib);
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still there, no file in its place";
}

}  // namespace
