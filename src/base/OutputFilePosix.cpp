#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "OutputFileNative.hpp"

namespace native {

namespace {

FileId idOf(const struct stat& st) { return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}; }

int fdOf(File file) { return static_cast<int>(file); }

}  // namespace

Target examine(const std::string& strPath) {
  struct stat st {};
  if (::lstat(strPath.c_str(), &st) != 0) {
    return {};
  }
  return {S_ISREG(st.st_mode) ? Target::Kind::replaceable : Target::Kind::inPlace, idOf(st),
          static_cast<unsigned>(st.st_mode & 07777)};
}

std::optional<FileId> idOfPath(const std::string& strPath) {
  struct stat st {};
  return ::stat(strPath.c_str(), &st) == 0 ? std::optional(idOf(st)) : std::nullopt;
}

std::optional<FileId> idOfFile(File file) {
  struct stat st {};
  return ::fstat(fdOf(file), &st) == 0 ? std::optional(idOf(st)) : std::nullopt;
}

File openInPlace(const std::string& strPath) {
  return ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

File createExclusive(const std::string& strPath, const Target& target, bool& fExists) {
  const int fd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  fExists = fd < 0 && errno == EEXIST;
  if (fd >= 0 && target.eKind == Target::Kind::replaceable) {
    // Where the file system keeps no such bits, the new file has what it
    // can have.
    (void)::fchmod(fd, static_cast<mode_t>(target.uMode));
  }
  return fd;
}

bool writeAll(File file, const char* pData, std::size_t ulSize) {
  while (ulSize > 0) {
    const ssize_t lWritten = ::write(fdOf(file), pData, ulSize);
    if (lWritten < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    pData += lWritten;
    ulSize -= static_cast<std::size_t>(lWritten);
  }
  return true;
}

void startWriteBack(File file, std::uint64_t ullOffset, std::uint64_t ullBytes) {
#if defined(SYNC_FILE_RANGE_WRITE)
  // A failure here changes nothing: sync() still writes and reports.
  (void)::sync_file_range(fdOf(file), static_cast<off_t>(ullOffset), static_cast<off_t>(ullBytes),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
  (void)ullOffset;
  (void)ullBytes;
#endif
}

// The new file's times need not reach the disk before its name does.
bool sync(File file) { return ::fdatasync(fdOf(file)) == 0; }

bool close(File file) { return ::close(fdOf(file)) == 0; }

bool renameOver(const std::string& strFrom, const std::string& strTo) {
  return ::rename(strFrom.c_str(), strTo.c_str()) == 0;
}

void remove(const std::string& strPath) { ::unlink(strPath.c_str()); }

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

std::string directoryOf(std::string_view path) {
  const std::size_t ulSlash = path.rfind('/');
  if (ulSlash == std::string_view::npos) {
    return ".";
  }
  return std::string(ulSlash == 0 ? path.substr(0, 1) : path.substr(0, ulSlash));
}

std::string_view lastPartOf(std::string_view path) {
  const std::size_t ulSlash = path.rfind('/');
  return ulSlash == std::string_view::npos ? path : path.substr(ulSlash + 1);
}

bool sameName(std::string_view a, std::string_view b) { return a == b; }

}  // namespace native
