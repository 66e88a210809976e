/*
 * Hands out the lines of a file as views into one buffer, without copying each line. readLine
 * searches the buffer for a line feed; when it finds none, fill moves the unread tail to the front
 * and reads more behind it. The offsets keep the order zBegin <= zScan <= zEnd.
 */
#include "TextInput.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

TextInput::TextInput(const char* pszName, bool fKeepReturns)
    : pFile(std::fopen(pszName, "rb")), fKeepReturns(fKeepReturns) {
  if (pFile != nullptr) {
    std::setvbuf(pFile, nullptr, _IONBF, 0);
  } else {
    iErrno = errno;
  }
}

// With fEnded set, readLine does not call fill, which would read from the null pFile.
TextInput::TextInput() noexcept : pFile(nullptr), fEnded(true), fKeepReturns(false) {}

TextInput::~TextInput() {
  if (pFile != nullptr) {
    std::fclose(pFile);
  }
}

bool TextInput::readLine(ByteView& istrLine) {
  for (;;) {
    const char* pData = pBuffer.get();
    const void* pFeed = zScan < zEnd ? std::memchr(pData + zScan, '\n', zEnd - zScan) : nullptr;
    if (pFeed != nullptr) {
      const std::size_t zFeed = static_cast<std::size_t>(static_cast<const char*>(pFeed) - pData);
      istrLine = ByteView(pData + zBegin, zFeed - zBegin);
      zBegin = zScan = zFeed + 1;
      return true;
    }
    // Bytes already searched are not searched again after fill, however long the line grows.
    zScan = zEnd;
    if (!fEnded && fill()) {
      continue;
    }
    // After a failed read the unfinished line is withheld, not passed off as the last one.
    if (fBad || fLastLineDone) {
      return false;
    }
    fLastLineDone = true;
    std::size_t zLast = zEnd;
    if (chLastRaw == '\x1A') {
      --zLast;  // the end-of-file mark of old text files is not text
    }
    istrLine = ByteView(pBuffer.get() + zBegin, zLast - zBegin);
    zBegin = zEnd;
    return true;
  }
}

bool TextInput::fill() {
  const std::size_t zKept = zEnd - zBegin;
  if (zBegin > 0) {
    std::memmove(pBuffer.get(), pBuffer.get() + zBegin, zKept);
    zScan -= zBegin;
    zBegin = 0;
    zEnd = zKept;
  }
  // The first call grows 0 to 1 MiB; a second with 10 bytes kept grows to 2 MiB, enough while the
  // tail stays within 1 MiB.
  if (zCapacity - zEnd < kBlockBytes) {
    // A line longer than the buffer makes it grow; doubling keeps it linear.
    const std::size_t zNew = std::max(2 * zCapacity, zEnd + kBlockBytes);
    auto pNew = std::make_unique_for_overwrite<char[]>(zNew);
    std::copy_n(pBuffer.get(), zEnd, pNew.get());
    pBuffer = std::move(pNew);
    zCapacity = zNew;
  }
  char* pFresh = pBuffer.get() + zEnd;
  const std::size_t zRead = std::fread(pFresh, 1, zCapacity - zEnd, pFile);
  if (zRead == 0) {
    fEnded = true;
    fBad = std::ferror(pFile) != 0;
    iErrno = errno;
    return false;
  }
  // Taken before returns are dropped: in a file ending in 0x1A and a carriage return, the 0x1A
  // stays text.
  chLastRaw = pFresh[zRead - 1];
  char* pFreshEnd = pFresh + zRead;
  if (!fKeepReturns) {
    pFreshEnd = dropReturns(pFresh, pFreshEnd);
  }
  zEnd += static_cast<std::size_t>(pFreshEnd - pFresh);
  return true;
}

void TextInput::dropFile() noexcept {
  if (pFile != nullptr) {
    std::fclose(pFile);
    pFile = nullptr;
  }
  fEnded = true;
}

ByteString TextInput::reason() const { return std::strerror(iErrno); }

char* TextInput::dropReturns(char* pFirst, char* pLast) noexcept {
  // Carriage returns are few, one a line at most: the bytes between them
  // move in runs.
  char* pCr = static_cast<char*>(std::memchr(pFirst, '\r', static_cast<std::size_t>(pLast - pFirst)));
  if (pCr == nullptr) {
    return pLast;
  }
  // For "a\rb\rc", "b" moves to index 1 and "c" to index 2, leaving "abc".
  char* pTo = pCr;
  for (const char* pFrom = pCr + 1; pFrom < pLast;) {
    const void* pNext = std::memchr(pFrom, '\r', static_cast<std::size_t>(pLast - pFrom));
    const char* pRunEnd = pNext != nullptr ? static_cast<const char*>(pNext) : pLast;
    std::memmove(pTo, pFrom, static_cast<std::size_t>(pRunEnd - pFrom));
    pTo += pRunEnd - pFrom;
    pFrom = pRunEnd + 1;
  }
  return pTo;
}
