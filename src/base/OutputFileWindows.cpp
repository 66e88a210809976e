#include <windows.h>

#include <io.h>

#include <algorithm>

#include "OutputFileNative.hpp"

namespace native {

namespace {

HANDLE handleOf(File file) { return reinterpret_cast<HANDLE>(file); }

File fileOf(HANDLE h) { return reinterpret_cast<File>(h); }

std::optional<FileId> idOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    return std::nullopt;
  }
  return FileId{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

std::size_t lastSeparator(std::string_view path) { return path.find_last_of("/\\:"); }

}  // namespace

Target examine(const std::string& strPath) {
  Target target;
  target.strFile = strPath;
  const DWORD dwAttributes = GetFileAttributesA(strPath.c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
    return target;
  }
  // A directory, a link or a device is opened as it is, as the user set it
  // up; a read-only file cannot be replaced, as it could not be written.
  constexpr DWORD kInPlace = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  target.eKind = (dwAttributes & kInPlace) != 0                  ? Target::Kind::inPlace
                 : (dwAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? Target::Kind::locked
                                                                 : Target::Kind::replaceable;
  target.id = idOfPath(strPath).value_or(FileId{});
  if (target.eKind == Target::Kind::locked) {
    SetLastError(ERROR_ACCESS_DENIED);
    target.strReason = lastFailure();
  }
  return target;
}

std::optional<FileId> idOfPath(const std::string& strPath) {
  // Backup semantics open directories too; no access is asked for.
  const HANDLE h = CreateFileA(strPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const std::optional<FileId> id = idOfHandle(h);
  CloseHandle(h);
  return id;
}

std::optional<FileId> idOfFile(File file) { return idOfHandle(handleOf(file)); }

std::optional<FileId> idOfStream(std::FILE* pFile) {
  return idOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pFile))));
}

// The system's text, without its line end.
std::string lastFailure() {
  const DWORD dwError = GetLastError();
  char aText[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0, aText, sizeof aText,
                 nullptr);
  std::string strText(aText);
  while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' ')) {
    strText.pop_back();
  }
  return strText.empty() ? "error " + std::to_string(dwError) : strText;
}

File openInPlace(const std::string& strPath) {
  return fileOf(CreateFileA(strPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Shared for deleting, so that an interrupt can remove the file while it is
// open; it is gone with its last handle. Windows keeps no permission bits.
File createExclusive(const std::string& strPath, const Target& /*target*/, bool& fExists) {
  const HANDLE h = CreateFileA(strPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  fExists = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS;
  return fileOf(h);
}

bool writeAll(File file, const char* pData, std::size_t ulSize) {
  while (ulSize > 0) {
    constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
    const auto dwWant = static_cast<DWORD>(std::min(ulSize, kMostAtOnce));
    DWORD dwWritten = 0;
    if (!WriteFile(handleOf(file), pData, dwWant, &dwWritten, nullptr) || dwWritten == 0) {
      return false;
    }
    pData += dwWritten;
    ulSize -= dwWritten;
  }
  return true;
}

File openToAppend(const std::string& strPath) {
  return fileOf(CreateFileA(strPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

File standardError() { return fileOf(GetStdHandle(STD_ERROR_HANDLE)); }

// A closed pipe fails the write here; it never ends the process.
bool writeQuietly(File file, const char* pData, std::size_t ulSize) { return writeAll(file, pData, ulSize); }

// Windows has no cheap way to start writing back part of a file: the flush
// at the end does it all.
void startWriteBack(File /*file*/, std::uint64_t /*ullOffset*/, std::uint64_t /*ullBytes*/) {}

bool sync(File file) { return FlushFileBuffers(handleOf(file)) != 0; }

bool close(File file) { return CloseHandle(handleOf(file)) != 0; }

bool renameOver(const std::string& strFrom, const std::string& strTo) {
  return MoveFileExA(strFrom.c_str(), strTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove(const std::string& strPath) { DeleteFileA(strPath.c_str()); }

unsigned long processId() { return GetCurrentProcessId(); }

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

// Names differ only in more than the case of their letters.
bool sameName(std::string_view a, std::string_view b) {
  const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace native
