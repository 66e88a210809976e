#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileMapping.hpp"
#include "KorvelIndexFile.hpp"

namespace korvel {

namespace {

IndexError unreadable(const std::string& strWhat) { return IndexError(IndexError::Kind::unreadable, strWhat); }

IndexError unreadable(const char* pszWhat, int iErrno) {
  return unreadable(std::string(pszWhat) + ": " + std::strerror(iErrno));
}

}  // namespace

FileMapping::FileMapping(const std::string& strPath) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int iFd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (iFd < 0) {
    throw unreadable("cannot open", errno);
  }
  struct Closer {
    int iFd;
    ~Closer() { ::close(iFd); }
  } closer{iFd};
  struct stat status {};
  if (::fstat(iFd, &status) != 0) {
    throw unreadable("cannot read the file status", errno);
  }
  if (S_ISDIR(status.st_mode)) {
    throw unreadable("is a directory");
  }
  if (!S_ISREG(status.st_mode)) {
    throw unreadable("is not a regular file");
  }
  const auto ulBytes = static_cast<std::size_t>(status.st_size);
  // An empty file cannot be mapped; as zero bytes it fails the reader's checks.
  if (ulBytes == 0) {
    return;
  }
  void* p = ::mmap(nullptr, ulBytes, PROT_READ, MAP_PRIVATE, iFd, 0);
  if (p == MAP_FAILED) {
    throw unreadable("cannot map", errno);
  }
  istrBytes = std::string_view(static_cast<const char*>(p), ulBytes);
}

FileMapping::~FileMapping() {
  if (!istrBytes.empty()) {
    ::munmap(const_cast<char*>(istrBytes.data()), istrBytes.size());
  }
}

}  // namespace korvel
