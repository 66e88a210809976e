// In the browser and under Node the reader has no files of its own: the
// JavaScript module reads an index and hands its bytes to the reader.
#include "FileMapping.hpp"
#include "KorvelIndexFile.hpp"

namespace korvel {

FileMapping::FileMapping(const std::string&, bool) {
  throw IndexError(IndexError::Kind::unreadable, "files are not opened by path here; open the file's bytes");
}

FileMapping::~FileMapping() = default;

}  // namespace korvel
