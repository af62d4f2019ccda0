// A bound on a call that may open a FIFO: when the call has not come back within the
// bound, the FIFO is given its other end for a moment, so that a blocked open returns
// and the test goes on to report the wait.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace component_test {

class fifo_watch {
 public:
  fifo_watch(std::string fifo, std::chrono::seconds bound)
      : fifo_(std::move(fifo)), thread_([this, bound] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (done_cv_.wait_for(lock, bound, [this] { return done_; })) return;
          waited_ = true;
          // Opened for reading and writing, a FIFO never waits. Closed again soon, so that a
          // reader then meets the end of the file rather than waiting for bytes; again for
          // each open the call makes, until it is back.
          do {
            lock.unlock();
            const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) {
              // Bytes too, for a call that holds the FIFO open for writing itself and so
              // never meets its end: zeros are no image and no list.
              const char zeros[64] = {};
              [[maybe_unused]] const ssize_t written = ::write(fd, zeros, sizeof zeros);
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              ::close(fd);
            }
            lock.lock();
          } while (!done_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }));
        }) {}
  ~fifo_watch() { finish(); }
  fifo_watch(const fifo_watch&) = delete;
  fifo_watch& operator=(const fifo_watch&) = delete;

  // Ends the watch; true when the call had to be released.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return waited_;
  }

 private:
  const std::string fifo_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false, waited_ = false;
  std::thread thread_;
};

}  // namespace component_test
