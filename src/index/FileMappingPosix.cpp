#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>

#include "FileMapping.hpp"
#include "KorvelIndexFile.hpp"
#include "Records.hpp"

namespace korvel {

namespace {

IndexError unreadable(const std::string& istrWhat) { return IndexError(IndexError::Kind::unreadable, istrWhat); }

IndexError unreadable(const char* pszWhat, int iErrno) {
  return unreadable(std::string(pszWhat) + ": " + std::strerror(iErrno));
}

// Reads up to zSize bytes at ullOffset into p; fewer only where the file
// ends. Returns how many it read.
std::size_t readAt(int iFd, char* p, std::size_t zSize, std::uint64_t ullOffset) {
  std::size_t zDone = 0;
  while (zDone < zSize) {
    const ssize_t llRead = ::pread(iFd, p + zDone, zSize - zDone, static_cast<off_t>(ullOffset + zDone));
    if (llRead < 0 && errno != EINTR) {
      throw unreadable("cannot read", errno);
    }
    if (llRead == 0) {
      break;
    }
    zDone += llRead > 0 ? static_cast<std::size_t>(llRead) : 0;
  }
  return zDone;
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
  // The header is judged first, from its few numbers, so that a file that
  // cannot be an index (one over 4 GiB, say) is refused before it is read
  // or mapped.
  const auto ullBytes = static_cast<std::uint64_t>(stFile.st_size);
  checkHeader(ullBytes, std::bind_front(readAt, iFd));
  const auto zBytes = static_cast<std::size_t>(ullBytes);
  if (fRead) {
    pCopy = std::make_unique_for_overwrite<char[]>(zBytes);
    // Shrunk meanwhile, the file's bytes are judged as they were read.
    istrBytes = std::string_view(pCopy.get(), readAt(iFd, pCopy.get(), zBytes, 0));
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
