#include "staged_file.h"

#include <string>

#include "image_file.h"

namespace codrel {

staged_file::staged_file(const char* target) {
  const std::string host = host_path_of(target);
  if (host.empty()) return;
  auto writer = std::make_unique<machine::WholeFileWriter>(host, "qx");
  if (writer->error() != 0) return;
  // The writers take the name as every caller's name is taken, in the ANSI code page: a host
  // name beyond ASCII is handed over in its short form, which reads the same in every code page.
  path_ = machine::HostPathShortForm(writer->path());
  if (path_.empty()) return;
  writer_ = std::move(writer);
}

bool staged_file::commit() {
  if (!writer_) return false;
  const bool ok = writer_->Commit() == 0;
  writer_.reset();
  path_.clear();
  return ok;
}

}  // namespace codrel
