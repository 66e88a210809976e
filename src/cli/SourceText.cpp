/*
 * Reads files whole, tells their encoding from the first bytes, and turns characters into code
 * page 850 with a report on each that has no byte there. Cp850Text tries the character's own byte
 * first, then the table of equivalents, and leaves the character out last. Its reports gather in
 * one string that goes to the stream at 64 KiB or on flush(), so a caller has to end with flush().
 */
#include "SourceText.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "Cp850.hpp"
#include "Utf8.hpp"

namespace sourceText {

namespace {

// Looked at for UTF-16 without a mark: enough for a line or two.
constexpr std::size_t kLookBytes = 512;

// Ascending by character; the manual page of KorvelIndex lists them.
constexpr std::array<std::pair<char32_t, ByteView>, 28> kEquivalents = {{
    {0x2002, " "},   {0x2003, " "}, {0x2004, " "}, {0x2005, " "}, {0x2006, " "},   {0x2007, " "},  {0x2008, " "},
    {0x2009, " "},   {0x200A, " "}, {0x200B, ""},  {0x2010, "-"}, {0x2011, "-"},   {0x2012, "-"},  {0x2013, "-"},
    {0x2014, "--"},  {0x2018, "'"}, {0x2019, "'"}, {0x201A, "'"}, {0x201C, "\""},  {0x201D, "\""}, {0x201E, "\""},
    {0x2026, "..."}, {0x202F, " "}, {0x2039, "<"}, {0x203A, ">"}, {0x20AC, "EUR"}, {0x2212, "-"},  {0xFEFF, ""},
}};

}  // namespace

// Appends to istrBytes without clearing it; after a failed read the bytes that came before stay
// there.
bool readAll(const char* pszName, ByteString& istrBytes) {
  std::FILE* pFile = std::fopen(pszName, "rb");
  if (pFile == nullptr) {
    return false;
  }
  std::array<char, 1 << 16> aBlock;
  std::size_t zRead = 0;
  while ((zRead = std::fread(aBlock.data(), 1, aBlock.size(), pFile)) > 0) {
    istrBytes.append(aBlock.data(), zRead);
  }
  // fread gives 0 at the end of the file and on failure alike; ferror tells which.
  const bool fRead = std::ferror(pFile) == 0;
  const int iErrno = errno;
  std::fclose(pFile);
  // fclose may change errno, so the read's own value is put back for the caller.
  errno = iErrno;
  return fRead;
}

Detected detect(ByteView istrStart) noexcept {
  // substr cuts at the end of the text, so input shorter than a mark just compares unequal.
  const auto beginsWith = [istrStart](ByteView istrMark) { return istrStart.substr(0, istrMark.size()) == istrMark; };
  if (beginsWith("\xEF\xBB\xBF")) {
    return {Encoding::utf8, 3};
  }
  if (beginsWith("\xFF\xFE")) {
    return {Encoding::utf16Le, 2};
  }
  if (beginsWith("\xFE\xFF")) {
    return {Encoding::utf16Be, 2};
  }
  // ASCII in UTF-16 is a zero byte after (little-endian) or before
  // (big-endian) each character; most source lines are ASCII in the main.
  const std::size_t zPairs = std::min(istrStart.size(), kLookBytes) / 2;
  std::size_t zZeroSecond = 0;
  std::size_t zZeroFirst = 0;
  for (std::size_t i = 0; i < zPairs; ++i) {
    const bool fFirstZero = istrStart[2 * i] == '\0';
    const bool fSecondZero = istrStart[2 * i + 1] == '\0';
    // Only a pair with exactly one zero counts; 41 00 speaks for little-endian, 00 41 for
    // big-endian, 00 00 for neither.
    zZeroSecond += !fFirstZero && fSecondZero ? 1 : 0;
    zZeroFirst += fFirstZero && !fSecondZero ? 1 : 0;
  }
  // At least half the pairs must count: of 256, 128 are enough and 127 are not. The test for zero
  // covers input under two bytes, where 0 < 0 would let it pass as UTF-16.
  if (zZeroSecond + zZeroFirst == 0 || (zZeroSecond + zZeroFirst) * 2 < zPairs) {
    return {};
  }
  return {zZeroSecond > zZeroFirst ? Encoding::utf16Le : Encoding::utf16Be, 0};
}

ByteView nameOf(Encoding eEncoding) noexcept {
  switch (eEncoding) {
    case Encoding::utf16Le:
      return "UTF-16 little-endian";
    case Encoding::utf16Be:
      return "UTF-16 big-endian";
    case Encoding::bytes:
    case Encoding::utf8:
      break;
  }
  return "UTF-8";
}

std::optional<ByteView> equivalentOf(char32_t chCode) noexcept {
  const auto it = std::lower_bound(kEquivalents.begin(), kEquivalents.end(), chCode,
                                   [](const auto& equivalent, char32_t ch) { return equivalent.first < ch; });
  // lower_bound gives the next entry when there is no match: U+2015 lands on U+2018, hence the
  // comparison.
  if (it == kEquivalents.end() || it->first != chCode) {
    return std::nullopt;
  }
  // May be empty, as for U+200B: a character to drop, unlike nullopt.
  return it->second;
}

ByteString quoted(ByteView istrText) {
  const char chQuote = istrText.find('"') == ByteView::npos ? '"' : '\'';
  ByteString istrQuoted(1, chQuote);
  istrQuoted.append(istrText).push_back(chQuote);
  return istrQuoted;
}

bool Cp850Text::put(char32_t chCode, const TextPlace& place, ByteString& istrOut) {
  if (const std::optional<unsigned char> optByte = cp850ByteOf(chCode)) {
    istrOut.push_back(static_cast<char>(*optByte));
    return true;
  }
  if (const std::optional<ByteView> optEquivalent = equivalentOf(chCode)) {
    istrOut.append(*optEquivalent);
    report(place, "warning").append(unicodeName(chCode)).append(" has no byte in code page 850; ");
    if (optEquivalent->empty()) {
      istrReports.append("dropped");
    } else {
      istrReports.append("written as ").append(quoted(*optEquivalent));
    }
    endReport();
    return true;
  }
  leaveOut(place, unicodeName(chCode) + " has no byte in code page 850");
  return false;
}

bool Cp850Text::putUtf8(ByteView istrUtf8, const TextPlace& place, ByteString& istrOut) {
  bool fKept = true;
  // put() stands before && so that characters after one left out are still converted.
  utf8::forEach(
      istrUtf8, [&](char32_t chCode) { fKept = put(chCode, place, istrOut) && fKept; },
      [&istrOut](char ch) { istrOut.push_back(ch); });
  return fKept;
}

void Cp850Text::leaveOut(const TextPlace& place, ByteView istrWhat) {
  // Only this counts; equivalents and error() leave the number alone.
  ++ullLeftOut;
  report(place, "error").append(istrWhat).append("; left out");
  endReport();
}

void Cp850Text::error(const TextPlace& place, ByteView istrWhat) {
  report(place, "error").append(istrWhat);
  endReport();
}

void Cp850Text::flush() {
  ostrReport.write(istrReports.data(), static_cast<std::streamsize>(istrReports.size()));
  istrReports.clear();
}

// Returns the block so that the caller appends its text, then calls endReport().
ByteString& Cp850Text::report(const TextPlace& place, ByteView istrSeverity) {
  istrReports.append(place.istrFile).append(":").append(std::to_string(place.ullLine));
  istrReports.append(":").append(std::to_string(place.ullColumn)).append(": ");
  return istrReports.append(istrSeverity).append(": ");
}

void Cp850Text::endReport() {
  istrReports.push_back('\n');
  constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
  // Tested only after a line end, so a block written here ends with a whole report.
  if (istrReports.size() >= kBlockBytes) {
    flush();
  }
}

}  // namespace sourceText
