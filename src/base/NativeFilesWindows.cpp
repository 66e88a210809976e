#include <windows.h>

#include <io.h>

#include <algorithm>

#include "NativeFiles.hpp"

namespace native {

namespace {

HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file); }

File fileOf(HANDLE pHandle) { return reinterpret_cast<File>(pHandle); }

std::optional<FileId> idOfHandle(HANDLE pHandle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(pHandle, &info)) {
    return std::nullopt;
  }
  return FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::size_t lastSeparator(std::string_view istrPath) { return istrPath.find_last_of("/\\:"); }

}  // namespace

Target examine(const std::string& istrPath) {
  Target target;
  target.istrFile = istrPath;
  const DWORD ulAttributes = GetFileAttributesA(istrPath.c_str());
  if (ulAttributes == INVALID_FILE_ATTRIBUTES) {
    return target;
  }
  // A directory, a link or a device is opened as it is, as the user set it
  // up; a read-only file cannot be replaced, as it could not be written.
  constexpr DWORD kInPlace = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  target.eKind = (ulAttributes & kInPlace) != 0                  ? Target::Kind::inPlace
                 : (ulAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? Target::Kind::locked
                                                                 : Target::Kind::replaceable;
  target.fileId = idOfPath(istrPath).value_or(FileId{});
  if (target.eKind == Target::Kind::locked) {
    SetLastError(ERROR_ACCESS_DENIED);
    target.istrReason = lastFailure();
  }
  return target;
}

std::optional<FileId> idOfPath(const std::string& istrPath) {
  // Backup semantics open directories too; no access is asked for.
  const HANDLE pHandle = CreateFileA(istrPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (pHandle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const std::optional<FileId> fileId = idOfHandle(pHandle);
  CloseHandle(pHandle);
  return fileId;
}

std::optional<FileId> idOfFile(File file) { return idOfHandle(handleOf(file)); }

std::optional<FileId> idOfStream(std::FILE* pFile) {
  return idOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))));
}

// The system's text, without its line end.
std::string lastFailure() {
  const DWORD ulError = GetLastError();
  char aText[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ulError, 0, aText, sizeof aText,
                 nullptr);
  std::string istrText(aText);
  while (!istrText.empty() && (istrText.back() == '\n' || istrText.back() == '\r' || istrText.back() == ' ')) {
    istrText.pop_back();
  }
  return istrText.empty() ? "error " + std::to_string(ulError) : istrText;
}

File openInPlace(const std::string& istrPath) {
  return fileOf(CreateFileA(istrPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Shared for deleting, so that an interrupt can remove the file while it is
// open; it is gone with its last handle. Windows keeps no permission bits.
File createExclusive(const std::string& istrPath, const Target& /*target*/, bool& fExists) {
  const HANDLE pHandle = CreateFileA(istrPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  fExists = pHandle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
  return fileOf(pHandle);
}

bool writeAll(File file, const char* pData, std::size_t zSize) {
  while (zSize > 0) {
    constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
    const auto ulWant = static_cast<DWORD>(std::min(zSize, kMostAtOnce));
    DWORD ulWritten = 0;
    if (!WriteFile(handleOf(file), pData, ulWant, &ulWritten, nullptr) || ulWritten == 0) {
      return false;
    }
    pData += ulWritten;
    zSize -= ulWritten;
  }
  return true;
}

File openToAppend(const std::string& istrPath) {
  return fileOf(CreateFileA(istrPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

File standardError() { return fileOf(GetStdHandle(STD_ERROR_HANDLE)); }

// A closed pipe fails the write here; it never ends the process.
bool writeQuietly(File file, const char* pData, std::size_t zSize) { return writeAll(file, pData, zSize); }

// Windows has no cheap way to start writing back part of a file: the flush
// at the end does it all.
void startWriteBack(File /*file*/, std::uint64_t /*ullOffset*/, std::uint64_t /*ullBytes*/) {}

bool sync(File file) { return FlushFileBuffers(handleOf(file)) != 0; }

bool close(File file) { return CloseHandle(handleOf(file)) != 0; }

bool renameOver(const std::string& istrFrom, const std::string& istrTo) {
  return MoveFileExA(istrFrom.c_str(), istrTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove(const std::string& istrPath) { DeleteFileA(istrPath.c_str()); }

unsigned long processId() { return GetCurrentProcessId(); }

std::string directoryOf(std::string_view istrPath) {
  const std::size_t zSeparator = lastSeparator(istrPath);
  if (zSeparator == std::string_view::npos) {
    return ".";
  }
  // "C:" alone is the drive's current directory, "C:\" and "\" its root.
  const bool fRoot = zSeparator == 0 || istrPath[zSeparator] == ':' || istrPath[zSeparator - 1] == ':';
  return std::string(istrPath.substr(0, fRoot ? zSeparator + 1 : zSeparator));
}

std::string_view lastPartOf(std::string_view istrPath) {
  const std::size_t zSeparator = lastSeparator(istrPath);
  return zSeparator == std::string_view::npos ? istrPath : istrPath.substr(zSeparator + 1);
}

// Names differ only in more than the case of their letters.
bool sameName(std::string_view istrA, std::string_view istrB) {
  const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  return std::equal(istrA.begin(), istrA.end(), istrB.begin(), istrB.end(),
                    [&](char chX, char chY) { return lower(chX) == lower(chY); });
}

}  // namespace native
