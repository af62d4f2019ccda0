// A file written beside its target and renamed over it only when the write
// succeeded, so that a failed write leaves the old file as it was. A target
// that is a symbolic link is followed: the file the link names is replaced.
#pragma once

#include <string>

namespace codrel {

class staged_file {
 public:
  // Creates an empty fresh file in the folder of `target` (a Windows or a
  // host path); ok() is false when the target does not resolve or no file
  // can be made there.
  explicit staged_file(const char* target);
  ~staged_file();  // removes the fresh file unless it was committed
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  bool ok() const { return !path_.empty(); }
  // The host path of the fresh file, for the writers.
  const std::string& path() const { return path_; }
  // Flushes the fresh file to disk, gives it the target's permissions when
  // the target exists, and renames it over the target.
  bool commit();

 private:
  std::string target_;
  std::string path_;
};

}  // namespace codrel
