// A file written beside its target and put at the target's place only when the write
// succeeded, so that a failed write leaves the old file as it was. The place is where the
// name leads (machine::WholeFileWriter): a link is followed, a read-only file is refused.
#pragma once

#include <memory>
#include <string>

#include "machine/paths.h"

namespace codrel {

class staged_file {
 public:
  // Creates an empty fresh file beside the place `target` (a Windows or a host path) leads
  // to; ok() is false when the target does not resolve, is read-only or no file can be made
  // there.
  explicit staged_file(const char* target);
  ~staged_file() = default;  // the fresh file goes unless it was committed
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  bool ok() const { return writer_ != nullptr; }
  // The host path of the fresh file, for the writers.
  const std::string& path() const { return path_; }
  // Gives the fresh file the target's permissions (a new file's where there was none) and
  // puts it at the target's place.
  bool commit();

 private:
  std::unique_ptr<machine::WholeFileWriter> writer_;
  std::string path_;
};

}  // namespace codrel
