#include <windows.h>

#include "FileMapping.hpp"
#include "KorvelIndexFile.hpp"

namespace korvel {

namespace {

IndexError unreadable(const std::string& strWhat) { return IndexError(IndexError::Kind::unreadable, strWhat); }

// The system's text for the last error, without its line end.
IndexError unreadable(const char* pszWhat, DWORD dwError) {
  char aText[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0, aText,
                 sizeof aText, nullptr);
  std::string strText(aText);
  while (!strText.empty() && (strText.back() == '\n' || strText.back() == '\r' || strText.back() == ' ')) {
    strText.pop_back();
  }
  if (strText.empty()) {
    strText = "error " + std::to_string(dwError);
  }
  return unreadable(std::string(pszWhat) + ": " + strText);
}

struct HandleCloser {
  HANDLE h;
  ~HandleCloser() { CloseHandle(h); }
};

}  // namespace

FileMapping::FileMapping(const std::string& strPath, bool fRead) {
  // Backup semantics let a directory open too, so that it can be named as such.
  const HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    throw unreadable("cannot open", GetLastError());
  }
  const HandleCloser fileCloser{hFile};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(hFile) != FILE_TYPE_DISK) {
    throw unreadable("is not a regular file");
  }
  if (!GetFileInformationByHandle(hFile, &info)) {
    throw unreadable("cannot read the file status", GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw unreadable("is a directory");
  }
  const auto ullBytes = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // An empty file cannot be mapped; as zero bytes it fails the reader's checks.
  if (ullBytes == 0) {
    return;
  }
  if (fRead) {
    const auto ulBytes = static_cast<std::size_t>(ullBytes);
    pCopy = std::make_unique_for_overwrite<char[]>(ulBytes);
    std::size_t ulDone = 0;
    while (ulDone < ulBytes) {
      constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
      const auto dwWant = static_cast<DWORD>(ulBytes - ulDone < kMostAtOnce ? ulBytes - ulDone : kMostAtOnce);
      DWORD dwRead = 0;
      if (!ReadFile(hFile, pCopy.get() + ulDone, dwWant, &dwRead, nullptr)) {
        throw unreadable("cannot read", GetLastError());
      }
      if (dwRead == 0) {
        break;  // shrunk meanwhile: the checks judge the bytes there are
      }
      ulDone += dwRead;
    }
    istrBytes = std::string_view(pCopy.get(), ulDone);
    return;
  }
  const HANDLE hMapping = CreateFileMappingA(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (hMapping == nullptr) {
    throw unreadable("cannot map", GetLastError());
  }
  const HandleCloser mappingCloser{hMapping};
  // The view keeps the file mapped after both handles are closed.
  const void* p = MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0);
  if (p == nullptr) {
    throw unreadable("cannot map", GetLastError());
  }
  istrBytes = std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(ullBytes));
}

FileMapping::~FileMapping() {
  if (!istrBytes.empty() && !pCopy) {
    UnmapViewOfFile(istrBytes.data());
  }
}

}  // namespace korvel
