#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "NativeFiles.hpp"

namespace native {

namespace {

FileId idOf(const struct stat& st) { return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}; }

int fdOf(File file) { return static_cast<int>(file); }

// As many links as the system itself follows in one path.
constexpr int kMostLinks = 40;

Target locked(std::string istrFile, std::string istrReason) {
  Target target;
  target.eKind = Target::Kind::locked;
  target.istrFile = std::move(istrFile);
  target.istrReason = std::move(istrReason);
  return target;
}

Target locked(std::string istrFile, int iErrno) { return locked(std::move(istrFile), std::strerror(iErrno)); }

// Since the links are followed here and the file at their end is renamed
// over, the kernel's guard against links planted in shared folders (such as
// /tmp) never sees them: its rule is applied here, whatever the machine's
// setting. A link in a sticky, world-writable directory is followed only
// when its owner is the runner or the directory's owner. Empty when the link
// may be followed, else why not.
std::string refusedLink(const std::string& istrLink, const struct stat& stLink) {
  if (stLink.st_uid == ::geteuid()) {
    return {};
  }
  struct stat stDirectory {};
  if (::stat(directoryOf(istrLink).c_str(), &stDirectory) != 0) {
    return std::strerror(errno);
  }
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((stDirectory.st_mode & kShared) != kShared || stDirectory.st_uid == stLink.st_uid) {
    return {};
  }
  return "symbolic link in a sticky, world-writable folder, owned by neither you nor the folder's owner: not "
         "followed";
}

// What a symbolic link at istrLink points to, as a path from here.
std::optional<std::string> linkTarget(const std::string& istrLink, std::size_t zSize) {
  std::vector<char> vecBuffer(zSize + 1);
  const ssize_t llLength = ::readlink(istrLink.c_str(), vecBuffer.data(), vecBuffer.size());
  if (llLength < 0 || static_cast<std::size_t>(llLength) > zSize) {
    if (llLength >= 0) {
      errno = EAGAIN;  // the link changed while it was read
    }
    return std::nullopt;
  }
  std::string istrTo(vecBuffer.data(), static_cast<std::size_t>(llLength));
  if (istrTo.starts_with('/') || lastPartOf(istrLink).size() == istrLink.size()) {
    return istrTo;
  }
  return directoryOf(istrLink) + "/" + istrTo;
}

// In a directory with the sticky bit only the owner of a file or of the
// directory may rename over it; root may always.
bool renameForbidden(const std::string& istrFile, const struct stat& stFile) {
  struct stat stDirectory {};
  const uid_t uUidSelf = ::geteuid();
  return uUidSelf != 0 && stFile.st_uid != uUidSelf && ::stat(directoryOf(istrFile).c_str(), &stDirectory) == 0 &&
         (stDirectory.st_mode & S_ISVTX) != 0 && stDirectory.st_uid != uUidSelf;
}

}  // namespace

Target examine(const std::string& istrPath) {
  // A symbolic link stays; the file it leads to is the one replaced.
  std::string istrFile = istrPath;
  for (int iLinks = 0;; ++iLinks) {
    struct stat st {};
    if (::lstat(istrFile.c_str(), &st) != 0) {
      Target target;
      target.istrFile = std::move(istrFile);
      return target;
    }
    if (S_ISLNK(st.st_mode)) {
      if (iLinks == kMostLinks) {
        return locked(istrPath, ELOOP);
      }
      if (std::string istrRefused = refusedLink(istrFile, st); !istrRefused.empty()) {
        return locked(istrFile, std::move(istrRefused));
      }
      std::optional<std::string> istrTo = linkTarget(istrFile, static_cast<std::size_t>(st.st_size));
      if (!istrTo) {
        return locked(istrFile, errno);
      }
      istrFile = std::move(*istrTo);
      continue;
    }
    if (S_ISREG(st.st_mode) && renameForbidden(istrFile, st)) {
      return locked(istrFile, EPERM);
    }
    Target target;
    target.eKind = S_ISREG(st.st_mode) ? Target::Kind::replaceable : Target::Kind::inPlace;
    target.fileId = idOf(st);
    target.uMode = static_cast<unsigned>(st.st_mode & 07777);
    target.ulOwner = st.st_uid;
    target.ulGroup = st.st_gid;
    target.istrFile = std::move(istrFile);
    return target;
  }
}

std::optional<FileId> idOfPath(const std::string& istrPath) {
  struct stat st {};
  return ::stat(istrPath.c_str(), &st) == 0 ? std::optional(idOf(st)) : std::nullopt;
}

std::optional<FileId> idOfFile(File file) {
  struct stat st {};
  return ::fstat(fdOf(file), &st) == 0 ? std::optional(idOf(st)) : std::nullopt;
}

std::optional<FileId> idOfStream(std::FILE* pFile) { return idOfFile(::fileno(pFile)); }

std::string lastFailure() { return std::strerror(errno); }

File openInPlace(const std::string& istrPath) {
  return ::open(istrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

File createExclusive(const std::string& istrPath, const Target& target, bool& fExists) {
  if (target.eKind != Target::Kind::replaceable) {
    const int iFd = ::open(istrPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    fExists = iFd < 0 && errno == EEXIST;
    return iFd;
  }
  // Until the file has the target's group, its group bits would serve
  // whatever group it was created with: they come last.
  constexpr mode_t kGroupBits = S_ISGID | S_IRWXG;
  const auto uMode = static_cast<mode_t>(target.uMode);
  const int iFd = ::open(istrPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, uMode & 0777 & ~kGroupBits);
  fExists = iFd < 0 && errno == EEXIST;
  if (iFd < 0) {
    return iFd;
  }
  // Root gives the file the target's owner too; anyone else the group where
  // they belong to it. A refusal leaves the file the runner's.
  const auto uOwner = static_cast<uid_t>(target.ulOwner);
  const auto uGroup = static_cast<gid_t>(target.ulGroup);
  (void)::fchown(iFd, ::geteuid() == 0 ? uOwner : static_cast<uid_t>(-1), uGroup);
  // Neither the group's bits nor set-user-ID go to another group or owner.
  struct stat st {};
  const bool fKnown = ::fstat(iFd, &st) == 0;
  mode_t uFinal = uMode;
  if (!fKnown || st.st_gid != uGroup) {
    uFinal &= ~kGroupBits;
  }
  if (!fKnown || st.st_uid != uOwner) {
    uFinal &= ~S_ISUID;
  }
  // Where the file system keeps no such bits, the new file has what it
  // can have.
  (void)::fchmod(iFd, uFinal);
  return iFd;
}

bool writeAll(File file, const char* pData, std::size_t zSize) {
  while (zSize > 0) {
    const ssize_t llWritten = ::write(fdOf(file), pData, zSize);
    if (llWritten < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    pData += llWritten;
    zSize -= static_cast<std::size_t>(llWritten);
  }
  return true;
}

File openToAppend(const std::string& istrPath) {
  const int iFd = ::open(istrPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  // Once open, writes wait for a slow reader rather than fail.
  if (iFd >= 0) {
    (void)::fcntl(iFd, F_SETFL, ::fcntl(iFd, F_GETFL) & ~O_NONBLOCK);
  }
  return iFd;
}

File standardError() { return STDERR_FILENO; }

bool writeQuietly(File file, const char* pData, std::size_t zSize) {
  sigset_t setPipe;
  sigset_t setBefore;
  sigset_t setPending;
  sigemptyset(&setPipe);
  sigaddset(&setPipe, SIGPIPE);
  sigpending(&setPending);
  const bool fPendingBefore = sigismember(&setPending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &setPipe, &setBefore);
  const bool fDone = writeAll(file, pData, zSize);
  const int iErrno = errno;
  // The SIGPIPE this write raised is taken back before it is let through.
  if (!fDone && iErrno == EPIPE && !fPendingBefore) {
    const timespec timespecZero{};
    while (::sigtimedwait(&setPipe, nullptr, &timespecZero) < 0 && errno == EINTR) {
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

bool renameOver(const std::string& istrFrom, const std::string& istrTo) {
  return ::rename(istrFrom.c_str(), istrTo.c_str()) == 0;
}

void remove(const std::string& istrPath) { ::unlink(istrPath.c_str()); }

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

std::string directoryOf(std::string_view istrPath) {
  const std::size_t zSlash = istrPath.rfind('/');
  if (zSlash == std::string_view::npos) {
    return ".";
  }
  return std::string(zSlash == 0 ? istrPath.substr(0, 1) : istrPath.substr(0, zSlash));
}

std::string_view lastPartOf(std::string_view istrPath) {
  const std::size_t zSlash = istrPath.rfind('/');
  return zSlash == std::string_view::npos ? istrPath : istrPath.substr(zSlash + 1);
}

bool sameName(std::string_view istrA, std::string_view istrB) { return istrA == istrB; }

}  // namespace native
