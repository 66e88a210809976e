#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "Interrupts.hpp"
#include "OutputFile.hpp"

namespace {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool fKnown = false;

  static FileId of(const struct stat& st) noexcept { return {st.st_dev, st.st_ino, true}; }
  bool is(const struct stat& st) const noexcept { return fKnown && dev == st.st_dev && ino == st.st_ino; }
};

// The directory part of a path, "." when it has none.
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

// Names the temporary file so that a leftover one says what it is, and so
// that it does not end in the target's extension (a later "*.ndx" would
// take it for an input). The process id keeps runs apart on this machine,
// the clock bits runs on others sharing the directory.
std::string temporaryName(const std::string& strTarget, unsigned uAttempt) {
  const auto ullTicks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char aSuffix[64];
  std::snprintf(aSuffix, sizeof aSuffix, ".%ld-%08llx.tmp", static_cast<long>(::getpid()),
                (ullTicks * 0x9E3779B97F4A7C15ULL + uAttempt) >> 32);
  return strTarget + aSuffix;
}

bool writeAll(int fd, const char* pData, std::size_t ulSize) {
  while (ulSize > 0) {
    const ssize_t lWritten = ::write(fd, pData, ulSize);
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

}  // namespace

struct OutputFile::State {
  int fd = -1;
  std::string strTarget;
  std::string strTemporary;  // empty when written in place
  std::string strDirectory;  // the target's directory
  FileId idOld;              // the target as it was
  FileId idWritten;          // the file being written
  FileId idDirectory;

  bool openInPlace() {
    fd = ::open(strTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd >= 0;
  }

  // A new file gets the bits any new file gets under the umask; one that
  // replaces a file gets that file's.
  bool openTemporary(const struct stat* pOld) {
    constexpr unsigned kAttempts = 100;
    for (unsigned uAttempt = 0; uAttempt < kAttempts; ++uAttempt) {
      const interrupts::Hold hold;
      std::string strName = temporaryName(strTarget, uAttempt);
      fd = ::open(strName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) {
          continue;
        }
        return false;
      }
      if (!interrupts::removeOnInterrupt(strName.c_str())) {
        ::close(fd);
        ::unlink(strName.c_str());
        fd = -1;
        return false;
      }
      strTemporary = std::move(strName);
      if (pOld != nullptr) {
        // Where the file system keeps no such bits, the new file has what it
        // can have.
        (void)::fchmod(fd, pOld->st_mode & 07777);
      }
      return true;
    }
    return false;
  }

  void discard() {
    const interrupts::Hold hold;
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    if (!strTemporary.empty()) {
      ::unlink(strTemporary.c_str());
      strTemporary.clear();
      interrupts::removeNothingOnInterrupt();
    }
  }
};

OutputFile::OutputFile(const char* pszTarget, Way way) : pState(std::make_unique<State>()) {
  State& state = *pState;
  state.strTarget = pszTarget;
  state.strDirectory = directoryOf(state.strTarget);
  struct stat st {};
  if (::stat(state.strDirectory.c_str(), &st) == 0) {
    state.idDirectory = FileId::of(st);
  }
  const bool fExists = ::lstat(pszTarget, &st) == 0;
  bool fOpen = false;
  if (way == Way::replace && (!fExists || S_ISREG(st.st_mode))) {
    if (fExists) {
      state.idOld = FileId::of(st);
    }
    fOpen = state.openTemporary(fExists ? &st : nullptr);
  } else {
    fOpen = state.openInPlace();
  }
  if (fOpen && ::fstat(state.fd, &st) == 0) {
    state.idWritten = FileId::of(st);
  }
}

OutputFile::~OutputFile() { pState->discard(); }

bool OutputFile::isOpen() const noexcept { return pState->fd >= 0; }

bool OutputFile::write(const char* pData, std::size_t ulSize) {
  return pState->fd >= 0 && writeAll(pState->fd, pData, ulSize);
}

bool OutputFile::commit() {
  State& state = *pState;
  if (state.fd < 0) {
    return false;
  }
  if (state.strTemporary.empty()) {
    const bool fClosed = ::close(state.fd) == 0;
    state.fd = -1;
    return fClosed;
  }
  // The data must be on the disk before the name points at it, or a power
  // cut could leave the new name on an empty file.
  bool fDone = ::fsync(state.fd) == 0;
  fDone = ::close(state.fd) == 0 && fDone;
  state.fd = -1;
  if (fDone) {
    const interrupts::Hold hold;
    fDone = ::rename(state.strTemporary.c_str(), state.strTarget.c_str()) == 0;
    if (fDone) {
      state.strTemporary.clear();
      interrupts::removeNothingOnInterrupt();
    }
  }
  if (!fDone) {
    state.discard();
  }
  return fDone;
}

bool OutputFile::isTarget(const char* pszPath) const {
  const State& state = *pState;
  struct stat st {};
  if (::stat(pszPath, &st) == 0) {
    return state.idOld.is(st) || state.idWritten.is(st);
  }
  if (state.idOld.fKnown || lastPartOf(pszPath) != lastPartOf(state.strTarget)) {
    return false;
  }
  return ::stat(directoryOf(pszPath).c_str(), &st) == 0 && state.idDirectory.is(st);
}
