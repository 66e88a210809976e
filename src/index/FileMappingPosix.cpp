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

FileMapping::FileMapping(const std::string& strPath, bool fRead) {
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
  if (fRead) {
    pCopy = std::make_unique_for_overwrite<char[]>(ulBytes);
    std::size_t ulDone = 0;
    while (ulDone < ulBytes) {
      const ssize_t lRead = ::read(iFd, pCopy.get() + ulDone, ulBytes - ulDone);
      if (lRead < 0 && errno != EINTR) {
        throw unreadable("cannot read", errno);
      }
      if (lRead == 0) {
        break;  // shrunk meanwhile: the checks judge the bytes there are
      }
      ulDone += lRead > 0 ? static_cast<std::size_t>(lRead) : 0;
    }
    istrBytes = std::string_view(pCopy.get(), ulDone);
    return;
  }
  void* p = ::mmap(nullptr, ulBytes, PROT_READ, MAP_PRIVATE, iFd, 0);
  if (p == MAP_FAILED) {
    throw unreadable("cannot map", errno);
  }
  istrBytes = std::string_view(static_cast<const char*>(p), ulBytes);
}

FileMapping::~FileMapping() {
  if (!istrBytes.empty() && !pCopy) {
    ::munmap(const_cast<char*>(istrBytes.data()), istrBytes.size());
  }
}

}  // namespace korvel
