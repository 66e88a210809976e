#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "Interrupts.hpp"
#include "OutputFile.hpp"

namespace {

struct FileId {
  DWORD dwVolume = 0;
  DWORD dwIndexHigh = 0;
  DWORD dwIndexLow = 0;
  bool fKnown = false;

  bool operator==(const FileId&) const = default;
};

// The identity of the file or directory a path names; not known when it
// names none.
FileId idOfPath(const std::string& strPath) {
  const HANDLE h = CreateFileA(strPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool fRead = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return fRead ? FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true} : FileId{};
}

std::size_t lastSeparator(std::string_view path) { return path.find_last_of("/\\:"); }

// The directory part of a path, "." when it has none.
std::string directoryOf(std::string_view path) {
  const std::size_t ulSeparator = lastSeparator(path);
  if (ulSeparator == std::string_view::npos) {
    return ".";
  }
  // "C:" alone is the drive's current directory, "C:\" and "\" its root.
  const bool fRoot = ulSeparator == 0 || path[ulSeparator] == ':' || path[ulSeparator - 1] == ':';
  return std::string(path.substr(0, fRoot ? ulSeparator + 1 : ulSeparator));
}

std::string_view lastPartOf(std::string_view path) {
  const std::size_t ulSeparator = lastSeparator(path);
  return ulSeparator == std::string_view::npos ? path : path.substr(ulSeparator + 1);
}

// File names differ here only in more than the case of their letters.
bool sameName(std::string_view a, std::string_view b) {
  const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Names the temporary file so that a leftover one says what it is, and so
// that it does not end in the target's extension (a later "*.ndx" would
// take it for an input). The process id keeps runs apart on this machine,
// the clock bits runs on others sharing the directory.
std::string temporaryName(const std::string& strTarget, unsigned uAttempt) {
  LARGE_INTEGER ticks{};
  QueryPerformanceCounter(&ticks);
  char aSuffix[64];
  std::snprintf(aSuffix, sizeof aSuffix, ".%lu-%08llx.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                (static_cast<unsigned long long>(ticks.QuadPart) * 0x9E3779B97F4A7C15ULL + uAttempt) >> 32);
  return strTarget + aSuffix;
}

}  // namespace

struct OutputFile::State {
  HANDLE hFile = INVALID_HANDLE_VALUE;
  std::string strTarget;
  std::string strTemporary;  // empty when written in place
  std::string strDirectory;  // the target's directory
  FileId idOld;              // the target as it was
  FileId idWritten;          // the file being written
  FileId idDirectory;

  bool openInPlace() {
    hFile = CreateFileA(strTarget.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    return hFile != INVALID_HANDLE_VALUE;
  }

  // Shared for deleting, so that an interrupt can remove the file while it
  // is open; it is gone when the process ends.
  bool openTemporary() {
    constexpr unsigned kAttempts = 100;
    for (unsigned uAttempt = 0; uAttempt < kAttempts; ++uAttempt) {
      const interrupts::Hold hold;
      std::string strName = temporaryName(strTarget, uAttempt);
      hFile = CreateFileA(strName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
      if (hFile == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS) {
          continue;
        }
        return false;
      }
      if (!interrupts::removeOnInterrupt(strName.c_str())) {
        CloseHandle(hFile);
        hFile = INVALID_HANDLE_VALUE;
        DeleteFileA(strName.c_str());
        return false;
      }
      strTemporary = std::move(strName);
      return true;
    }
    return false;
  }

  void discard() {
    const interrupts::Hold hold;
    if (hFile != INVALID_HANDLE_VALUE) {
      CloseHandle(hFile);
      hFile = INVALID_HANDLE_VALUE;
    }
    if (!strTemporary.empty()) {
      DeleteFileA(strTemporary.c_str());
      strTemporary.clear();
      interrupts::removeNothingOnInterrupt();
    }
  }
};

OutputFile::OutputFile(const char* pszTarget, Way way) : pState(std::make_unique<State>()) {
  State& state = *pState;
  state.strTarget = pszTarget;
  state.strDirectory = directoryOf(state.strTarget);
  state.idDirectory = idOfPath(state.strDirectory);
  const DWORD dwAttributes = GetFileAttributesA(pszTarget);
  const bool fExists = dwAttributes != INVALID_FILE_ATTRIBUTES;
  // A directory, a link or a device named as the target is opened in place,
  // as the user set it up; a read-only file cannot be replaced, as it could
  // not be written there.
  constexpr DWORD kInPlace = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  bool fOpen = false;
  if (way == Way::replace && (!fExists || (dwAttributes & kInPlace) == 0)) {
    if (fExists) {
      state.idOld = idOfPath(state.strTarget);
    }
    fOpen = !(fExists && (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0) && state.openTemporary();
  } else {
    fOpen = state.openInPlace();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (fOpen && GetFileInformationByHandle(state.hFile, &info)) {
    state.idWritten = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, true};
  }
}

OutputFile::~OutputFile() { pState->discard(); }

bool OutputFile::isOpen() const noexcept { return pState->hFile != INVALID_HANDLE_VALUE; }

bool OutputFile::write(const char* pData, std::size_t ulSize) {
  if (pState->hFile == INVALID_HANDLE_VALUE) {
    return false;
  }
  while (ulSize > 0) {
    constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
    const DWORD dwWant = static_cast<DWORD>(ulSize < kMostAtOnce ? ulSize : kMostAtOnce);
    DWORD dwWritten = 0;
    if (!WriteFile(pState->hFile, pData, dwWant, &dwWritten, nullptr) || dwWritten == 0) {
      return false;
    }
    pData += dwWritten;
    ulSize -= dwWritten;
  }
  return true;
}

bool OutputFile::commit() {
  State& state = *pState;
  if (state.hFile == INVALID_HANDLE_VALUE) {
    return false;
  }
  if (state.strTemporary.empty()) {
    const bool fClosed = CloseHandle(state.hFile) != 0;
    state.hFile = INVALID_HANDLE_VALUE;
    return fClosed;
  }
  // The data must be on the disk before the name points at it, or a power
  // cut could leave the new name on an empty file.
  bool fDone = FlushFileBuffers(state.hFile) != 0;
  fDone = CloseHandle(state.hFile) != 0 && fDone;
  state.hFile = INVALID_HANDLE_VALUE;
  if (fDone) {
    const interrupts::Hold hold;
    fDone = MoveFileExA(state.strTemporary.c_str(), state.strTarget.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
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
  const FileId id = idOfPath(pszPath);
  if (id.fKnown) {
    return (state.idOld.fKnown && id == state.idOld) || (state.idWritten.fKnown && id == state.idWritten);
  }
  if (state.idOld.fKnown || !sameName(lastPartOf(pszPath), lastPartOf(state.strTarget))) {
    return false;
  }
  const FileId idDirectory = idOfPath(directoryOf(pszPath));
  return idDirectory.fKnown && idDirectory == state.idDirectory;
}
