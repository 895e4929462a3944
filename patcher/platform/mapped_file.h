// A whole file, read-only, as memory: the system's own cached pages, mapped rather
// than copied. For the translators' tool, which looks at two large files at random
// places many times over; the installer streams instead.
//
// The file must not shrink while it is mapped. Errors have the shape of the file
// system's ("open PATH: message", "map PATH: message").
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "patcher/platform/result.h"

namespace quillmere {

class MappedFile {
 public:
  virtual ~MappedFile() = default;
  // The whole content; empty for an empty file. Valid while this object lives.
  virtual std::span<const uint8_t> bytes() const = 0;
};

// Maps the regular file at `path`; a folder fails as a read of it would.
Result<std::unique_ptr<MappedFile>> mapFile(const std::string& path);

}  // namespace quillmere
