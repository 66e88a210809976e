#include <windows.h>

#include <cstdint>
#include <functional>

#include "FileMapping.hpp"
#include "KorvelIndexFile.hpp"
#include "Records.hpp"

namespace korvel {

namespace {

IndexError unreadable(const std::string& istrWhat) { return IndexError(IndexError::Kind::unreadable, istrWhat); }

// The system's text for the last error, without its line end.
IndexError unreadable(const char* pszWhat, DWORD ulError) {
  char aText[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ulError, 0, aText,
                 sizeof aText, nullptr);
  std::string istrText(aText);
  while (!istrText.empty() && (istrText.back() == '\n' || istrText.back() == '\r' || istrText.back() == ' ')) {
    istrText.pop_back();
  }
  if (istrText.empty()) {
    istrText = "error " + std::to_string(ulError);
  }
  return unreadable(std::string(pszWhat) + ": " + istrText);
}

// Reads up to zSize bytes at ullOffset into p; fewer only where the file
// ends. Returns how many it read.
std::size_t readAt(HANDLE pFile, char* p, std::size_t zSize, std::uint64_t ullOffset) {
  constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
  std::size_t zDone = 0;
  while (zDone < zSize) {
    const auto ulWant = static_cast<DWORD>(zSize - zDone < kMostAtOnce ? zSize - zDone : kMostAtOnce);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((ullOffset + zDone) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>((ullOffset + zDone) >> 32);
    DWORD ulRead = 0;
    if (!ReadFile(pFile, p + zDone, ulWant, &ulRead, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        break;
      }
      throw unreadable("cannot read", GetLastError());
    }
    if (ulRead == 0) {
      break;
    }
    zDone += ulRead;
  }
  return zDone;
}

struct HandleCloser {
  HANDLE pHandle;
  ~HandleCloser() { CloseHandle(pHandle); }
};

}  // namespace

FileMapping::FileMapping(const std::string& istrPath, bool fRead) {
  // Backup semantics let a directory open too, so that it can be named as such.
  const HANDLE pFile =
      CreateFileA(istrPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (pFile == INVALID_HANDLE_VALUE) {
    throw unreadable("cannot open", GetLastError());
  }
  const HandleCloser fileCloser{pFile};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(pFile) != FILE_TYPE_DISK) {
    throw unreadable("is not a regular file");
  }
  if (!GetFileInformationByHandle(pFile, &info)) {
    throw unreadable("cannot read the file status", GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw unreadable("is a directory");
  }
  // The header is judged first, from its few numbers, so that a file that
  // cannot be an index (one over 4 GiB, say) is refused before it is read
  // or mapped.
  const std::uint64_t ullBytes = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  checkHeader(ullBytes, std::bind_front(readAt, pFile));
  const auto zBytes = static_cast<std::size_t>(ullBytes);
  if (fRead) {
    pCopy = std::make_unique_for_overwrite<char[]>(zBytes);
    // Shrunk meanwhile, the file's bytes are judged as they were read.
    istrBytes = std::string_view(pCopy.get(), readAt(pFile, pCopy.get(), zBytes, 0));
    return;
  }
  const HANDLE pMapping = CreateFileMappingA(pFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (pMapping == nullptr) {
    throw unreadable("cannot map", GetLastError());
  }
  const HandleCloser mappingCloser{pMapping};
  // The view keeps the file mapped after both handles are closed.
  const void* p = MapViewOfFile(pMapping, FILE_MAP_READ, 0, 0, 0);
  if (p == nullptr) {
    throw unreadable("cannot map", GetLastError());
  }
  istrBytes = std::string_view(static_cast<const char*>(p), zBytes);
}

FileMapping::~FileMapping() {
  if (!istrBytes.empty() && !pCopy) {
    UnmapViewOfFile(istrBytes.data());
  }
}

}  // namespace korvel
