#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "OutputFileNative.hpp"

namespace native {

namespace {

FileId idOf(const struct stat& st) { return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}; }

int fdOf(File file) { return static_cast<int>(file); }

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

Target locked(std::string strFile, int iErrno) {
  Target target;
  target.eKind = Target::Kind::locked;
  target.strFile = std::move(strFile);
  target.strReason = std::strerror(iErrno);
  return target;
}

// What a symbolic link at strLink points to, as a path from here.
std::optional<std::string> linkTarget(const std::string& strLink, std::size_t ulSize) {
  std::vector<char> vecBuffer(ulSize + 1);
  const ssize_t lLength = ::readlink(strLink.c_str(), vecBuffer.data(), vecBuffer.size());
  if (lLength < 0 || static_cast<std::size_t>(lLength) > ulSize) {
    if (lLength >= 0) {
      errno = EAGAIN;  // the link changed while it was read
    }
    return std::nullopt;
  }
  std::string strTo(vecBuffer.data(), static_cast<std::size_t>(lLength));
  if (strTo.starts_with('/') || lastPartOf(strLink).size() == strLink.size()) {
    return strTo;
  }
  return directoryOf(strLink) + "/" + strTo;
}

// In a directory with the sticky bit only the owner of a file or of the
// directory may rename over it; root may always.
bool renameForbidden(const std::string& strFile, const struct stat& stFile) {
  struct stat stDirectory {};
  const uid_t uidSelf = ::geteuid();
  return uidSelf != 0 && stFile.st_uid != uidSelf && ::stat(directoryOf(strFile).c_str(), &stDirectory) == 0 &&
         (stDirectory.st_mode & S_ISVTX) != 0 && stDirectory.st_uid != uidSelf;
}

}  // namespace

Target examine(const std::string& strPath) {
  // A symbolic link stays; the file it leads to is the one replaced.
  std::string strFile = strPath;
  for (int iLinks = 0;; ++iLinks) {
    struct stat st {};
    if (::lstat(strFile.c_str(), &st) != 0) {
      Target target;
      target.strFile = std::move(strFile);
      return target;
    }
    if (S_ISLNK(st.st_mode)) {
      if (iLinks == kMostLinks) {
        return locked(strPath, ELOOP);
      }
      std::optional<std::string> strTo = linkTarget(strFile, static_cast<std::size_t>(st.st_size));
      if (!strTo) {
        return locked(strFile, errno);
      }
      strFile = std::move(*strTo);
      continue;
    }
    if (S_ISREG(st.st_mode) && renameForbidden(strFile, st)) {
      return locked(strFile, EPERM);
    }
    Target target;
    target.eKind = S_ISREG(st.st_mode) ? Target::Kind::replaceable : Target::Kind::inPlace;
    target.id = idOf(st);
    target.uMode = static_cast<unsigned>(st.st_mode & 07777);
    target.strFile = std::move(strFile);
    return target;
  }
}

std::optional<FileId> idOfPath(const std::string& strPath) {
  struct stat st {};
  return ::stat(strPath.c_str(), &st) == 0 ? std::optional(idOf(st)) : std::nullopt;
}

std::optional<FileId> idOfFile(File file) {
  struct stat st {};
  return ::fstat(fdOf(file), &st) == 0 ? std::optional(idOf(st)) : std::nullopt;
}

std::optional<FileId> idOfStream(std::FILE* pFile) { return idOfFile(::fileno(pFile)); }

std::string lastFailure() { return std::strerror(errno); }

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

File openToAppend(const std::string& strPath) {
  const int fd = ::open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // Once open, writes wait for a slow reader rather than fail.
  if (fd >= 0) {
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

File standardError() { return STDERR_FILENO; }

bool writeQuietly(File file, const char* pData, std::size_t ulSize) {
  sigset_t setPipe;
  sigset_t setBefore;
  sigset_t setPending;
  sigemptyset(&setPipe);
  sigaddset(&setPipe, SIGPIPE);
  sigpending(&setPending);
  const bool fPendingBefore = sigismember(&setPending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &setPipe, &setBefore);
  const bool fDone = writeAll(file, pData, ulSize);
  const int iErrno = errno;
  // The SIGPIPE this write raised is taken back before it is let through.
  if (!fDone && iErrno == EPIPE && !fPendingBefore) {
    const timespec zero{};
    while (::sigtimedwait(&setPipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &setBefore, nullptr);
  errno = iErrno;
  return fDone;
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
