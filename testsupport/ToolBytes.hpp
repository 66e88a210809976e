// The exact console and kz.ndx bytes a run is expected to give, told apart
// from the tool's own code so that they do not share its faults.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Expected console texts are written down with line feeds for line ends;
// onConsole turns them into the bytes this platform's console gets.
inline constexpr std::string_view LE = "\n";

#ifdef _WIN32
inline constexpr std::string_view kExpectedLineEnd = "\r\n";
#else
inline constexpr std::string_view kExpectedLineEnd = "\n";
#endif

inline std::string onConsole(std::string_view text) {
  std::string str;
  for (const char ch : text) {
    if (ch == '\n') {
      str += kExpectedLineEnd;
    } else {
      str += ch;
    }
  }
  return str;
}

// The input rules, written apart from the tool's own helpers so that a model
// built on them does not share their faults.
inline bool isDelimiter(char ch) { return ch == ' ' || (ch >= 0x09 && ch <= 0x0D); }

inline std::string_view stripped(std::string_view istrLine) {
  while (!istrLine.empty() && isDelimiter(istrLine.front())) {
    istrLine.remove_prefix(1);
  }
  while (!istrLine.empty() && isDelimiter(istrLine.back())) {
    istrLine.remove_suffix(1);
  }
  return istrLine;
}

// The lines of a file read in text mode: every carriage return dropped, a
// last byte 0x1A dropped, cut at line feeds, one more line after the last.
inline std::vector<std::string> textLines(std::string_view istrBytes) {
  std::string strText;
  std::copy_if(istrBytes.begin(), istrBytes.end(), std::back_inserter(strText), [](char ch) { return ch != '\r'; });
  if (!istrBytes.empty() && istrBytes.back() == '\x1A') {
    strText.pop_back();
  }
  std::vector<std::string> vecLines(1);
  for (const char ch : strText) {
    if (ch == '\n') {
      vecLines.emplace_back();
    } else {
      vecLines.back() += ch;
    }
  }
  return vecLines;
}

inline std::string width5(std::uint64_t ullValue) {
  std::string str = std::to_string(ullValue);
  if (str.size() < 5) {
    str.insert(0, 5 - str.size(), ' ');
  }
  return str;
}

inline std::string foundProgress(std::uint64_t ullCount) { return "Gefundene Items: " + width5(ullCount) + "\r"; }

inline std::string writtenProgress(std::uint64_t ullDone, std::uint64_t ullTotal) {
  return width5(ullDone) + " von " + width5(ullTotal) + " geschrieben.\r";
}

// The console text of reading one file: the line end that closes the previous
// progress line, the announcement, and a progress line per item found.
inline std::string readingOf(const std::string& strName, std::uint64_t ullBefore, std::uint64_t ullItems) {
  std::string str;
  str.append(LE).append("Einlesen der Datei: \"").append(strName).append("\"").append(LE);
  for (std::uint64_t k = ullBefore + 1; k <= ullBefore + ullItems; ++k) {
    str += foundProgress(k);
  }
  return str;
}

struct FileRead {
  std::string strName;
  std::uint64_t ullItems;  // items found in this file
};

// The whole console text of a complete run.
inline std::string consoleOf(const std::vector<FileRead>& vecFiles, const std::vector<std::string>& vecFaulty) {
  std::string str;
  std::uint64_t ullTotal = 0;
  for (const FileRead& file : vecFiles) {
    str += readingOf(file.strName, ullTotal, file.ullItems);
    ullTotal += file.ullItems;
  }
  str.append(LE);
  if (!vecFaulty.empty()) {
    str.append("Fehlerhafte Zeilen").append(LE).append("------------------").append(LE);
    for (const std::string& strEntry : vecFaulty) {
      str.append(strEntry).append(LE);
    }
  }
  str.append("Index berechnen und anlegen").append(LE);
  for (std::uint64_t k = 1; k <= ullTotal; ++k) {
    str += writtenProgress(k, ullTotal);
  }
  str.append(LE).append("Gefundene Items ausgeben").append(LE);
  for (std::uint64_t k = 1; k <= ullTotal; ++k) {
    str += writtenProgress(k, ullTotal);
  }
  str.append(LE);
  return str;
}

// The failure report of a raise in the driver.
inline std::string failureReport(unsigned ulLine, std::string_view text) {
  std::string str;
  str.append("Exception caught:").append(LE).append("=================").append(LE);
  str.append("File: kzPrepare.cpp").append(LE);
  str.append("Line: ").append(std::to_string(ulLine)).append(LE);
  str.append("Function: main(int,char**)").append(LE);
  str.append("Text: ").append(text).append(LE);
  return str;
}

// The failure texts that name an input file.
inline std::string cantOpenInputText(const std::string& strName) {
  return "Indexdatei \"" + strName + "\" konnte nicht ge\x94" "ffnet werden";
}

inline std::string cantReadInputText(const std::string& strName) {
  return "Indexdatei \"" + strName + "\" konnte nicht gelesen werden";
}

inline std::string le32(std::uint32_t ulValue) {
  return {static_cast<char>(ulValue & 0xFF), static_cast<char>((ulValue >> 8) & 0xFF),
          static_cast<char>((ulValue >> 16) & 0xFF), static_cast<char>((ulValue >> 24) & 0xFF)};
}

// The 32-bit little-endian number at ullPos.
inline std::uint32_t le32At(std::string_view istrBytes, std::uint64_t ullPos) {
  std::uint32_t ulValue = 0;
  for (unsigned i = 0; i < 4; ++i) {
    ulValue |= std::uint32_t{static_cast<unsigned char>(istrBytes[ullPos + i])} << (8 * i);
  }
  return ulValue;
}

// One record: the five fields, each followed by a blank.
inline std::string record(std::string_view topic, std::string_view book = "", std::string_view index1 = "",
                          std::string_view index2 = "", std::string_view index3 = "") {
  std::string str;
  for (std::string_view field : {topic, book, index1, index2, index3}) {
    str.append(field).append(" ");
  }
  return str;
}

// A lookup index file holding the records in the given order.
inline std::string indexFile(const std::vector<std::string>& vecRecords) {
  const auto ulCount = static_cast<std::uint32_t>(vecRecords.size());
  std::string str = le32(ulCount);
  std::uint32_t ulOffset = 8 + 4 * ulCount;
  for (const std::string& strRecord : vecRecords) {
    str += le32(ulOffset);
    ulOffset += static_cast<std::uint32_t>(strRecord.size());
  }
  str += le32(ulOffset);
  for (const std::string& strRecord : vecRecords) {
    str += strRecord;
  }
  return str;
}
