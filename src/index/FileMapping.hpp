// The bytes of an index file, mapped read-only into memory or read into a
// buffer. This is the one piece of the reader that differs between
// platforms; each has its own implementation file (FileMappingPosix.cpp,
// FileMappingWindows.cpp, and FileMappingWeb.cpp for WebAssembly, where
// the reader gets bytes only).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvel {

class FileMapping {
 public:
  // Opens the file without blocking, so that a FIFO or a device cannot hang
  // the caller, refuses anything but a regular file, checks its header, and
  // maps it, or with fRead reads it whole into memory. Throws IndexError:
  // of kind unreadable, or invalid for a header that no index has.
  FileMapping(const std::string& istrPath, bool fRead);
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  std::string_view bytes() const noexcept { return istrBytes; }

 private:
  std::string_view istrBytes;  // empty, without a mapping, for an empty file
  std::unique_ptr<char[]> pCopy;  // the bytes read, when they were read
};

}  // namespace korvel
