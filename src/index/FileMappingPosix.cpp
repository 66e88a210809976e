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

IndexError unreadable(const std::string& istrWhat) { return IndexError(IndexError::Kind::unreadable, istrWhat); }

IndexError unreadable(const char* pszWhat, int iErrno) {
  return unreadable(std::string(pszWhat) + ": " + std::strerror(iErrno));
}

}  // namespace

FileMapping::FileMapping(const std::string& istrPath, bool fRead) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int iFd = ::open(istrPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (iFd < 0) {
    throw unreadable("cannot open", errno);
  }
  struct Closer {
    int iFd;
    ~Closer() { ::close(iFd); }
  } closer{iFd};
  struct stat stFile {};
  if (::fstat(iFd, &stFile) != 0) {
    throw unreadable("cannot read the file status", errno);
  }
  if (S_ISDIR(stFile.st_mode)) {
    throw unreadable("is a directory");
  }
  if (!S_ISREG(stFile.st_mode)) {
    throw unreadable("is not a regular file");
  }
  const auto zBytes = static_cast<std::size_t>(stFile.st_size);
  // An empty file cannot be mapped; as zero bytes it fails the reader's checks.
  if (zBytes == 0) {
    return;
  }
  if (fRead) {
    pCopy = std::make_unique_for_overwrite<char[]>(zBytes);
    std::size_t zDone = 0;
    while (zDone < zBytes) {
      const ssize_t llRead = ::read(iFd, pCopy.get() + zDone, zBytes - zDone);
      if (llRead < 0 && errno != EINTR) {
        throw unreadable("cannot read", errno);
      }
      if (llRead == 0) {
        break;  // shrunk meanwhile: the checks judge the bytes there are
      }
      zDone += llRead > 0 ? static_cast<std::size_t>(llRead) : 0;
    }
    istrBytes = std::string_view(pCopy.get(), zDone);
    return;
  }
  void* p = ::mmap(nullptr, zBytes, PROT_READ, MAP_PRIVATE, iFd, 0);
  if (p == MAP_FAILED) {
    throw unreadable("cannot map", errno);
  }
  istrBytes = std::string_view(static_cast<const char*>(p), zBytes);
}

FileMapping::~FileMapping() {
  if (!istrBytes.empty() && !pCopy) {
    ::munmap(const_cast<char*>(istrBytes.data()), istrBytes.size());
  }
}

}  // namespace korvel
