/*
 * Checks HelpItem::parseItem on fuzzed bytes and returns a description of the first mismatch, or
 * an empty string when there is none. The first two bytes choose the start position and the rest
 * is the line, which is parsed twice from the same preset fields, without and with an ItemParse.
 * The result, brackets and field views are then held against the line itself. Only a successful
 * parse goes on to checkRecord, which takes the item through its record, its written file and the
 * bag's encoding.
 */
#include "FuzzChecks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ByteCompare.hpp"
#include "FuzzSupport.hpp"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"
#include "kzPrepare.hpp"

namespace {

// The written record, its split at blanks and the sorted bag's encoding must
// all give back the item's fields.
std::string checkRecord(const HelpItem& item) {
  const std::string strRecord = recordOf(item);
  if (item.getLength() != strRecord.size()) {
    return "getLength() is " + std::to_string(item.getLength()) + " for a record of " +
           std::to_string(strRecord.size()) + " bytes";
  }
  const std::string strPath = scratch().file("record");
  {
    BinaryOutput ofstrRecord(strPath.c_str());
    if (!ofstrRecord.isOpen()) {
      return "cannot create " + strPath;
    }
    item.write(ofstrRecord);
    ofstrRecord.close();
    if (ofstrRecord.bad()) {
      return "cannot write " + strPath;
    }
  }
  const std::string strWritten = readFile(strPath);
  if (strWritten != strRecord) {
    return "write() gave \"" + printable(strWritten) + "\", not \"" + printable(strRecord) + "\"";
  }
  std::vector<std::string_view> vecSplit;
  std::string_view istrRest = strWritten;
  // Each blank ends one piece, and an empty field gives an empty piece: "a b  c d " splits into a,
  // b, an empty piece, c and d. The rest is empty only if the record ends with a blank.
  for (std::size_t ulBlank; (ulBlank = istrRest.find(' ')) != std::string_view::npos;) {
    vecSplit.push_back(istrRest.substr(0, ulBlank));
    istrRest.remove_prefix(ulBlank + 1);
  }
  const auto aFields = item.fields();
  if (!istrRest.empty() || !std::equal(vecSplit.begin(), vecSplit.end(), aFields.begin(), aFields.end())) {
    return "the record \"" + printable(strWritten) + "\" does not split at its blanks into the five fields";
  }
  std::string strEncoded(BagCodec<HelpItem>::encodedSize(item), '\0');
  BagCodec<HelpItem>::encode(item, strEncoded.data());
  if (BagCodec<HelpItem>::decode(strEncoded.data()).fields() != aFields ||
      BagCodec<HelpItem>::key(strEncoded.data()) != aFields[0]) {
    return "the sorted bag's encoding \"" + printable(strEncoded) + "\" does not give the fields back";
  }
  return "";
}

}  // namespace

std::string checkParseItem(std::string_view data) {
  if (data.size() < 2) {
    return "";
  }
  const unsigned uChoice = static_cast<unsigned char>(data[0]) | static_cast<unsigned char>(data[1]) << 8;
  const std::string_view istrLine = data.substr(2);
  const std::uint64_t ullLength = istrLine.size();
  // Positions count from 1 and the choice reaches from 1 to L + 2, so starts behind the line occur
  // too. Bytes 05 01 make 0x0105, that is 261; with a line of 10 bytes 261 % 12 is 9 and the start
  // 10, its last byte.
  const ULONG ulStart = uChoice == 0xFFFF ? std::numeric_limits<ULONG>::max()
                                          : static_cast<ULONG>(1 + uChoice % (ullLength + 2));
  const std::string strCase = " (line \"" + printable(istrLine) + "\" from " + std::to_string(ulStart) + ")";

  const HelpItem before("<1>", "<2>", "<3>", "<4>", "<5>");
  HelpItem item = before;
  const ULONG ulResult = item.parseItem(istrLine, ulStart);
  // Asked where it found what, the parse must come out the same, and the
  // brackets and words it names must be those of the item.
  HelpItem explained = before;
  ItemParse parse;
  if (explained.parseItem(istrLine, ulStart, &parse) != ulResult || explained.fields() != item.fields()) {
    return "parseItem with an ItemParse differs from parseItem without" + strCase;
  }
  if (ulResult == 0) {
    return item.fields() == before.fields() ? "" : "a failed parse changed the fields" + strCase;
  }
  const auto& aWords = parse.aWords;
  // ulOpen is compared with the start, which is at least 1, before it serves as an index less one.
  // Word 1 is no field of the item.
  if (parse.ulClose + 1 != ulResult || parse.ulOpen < ulStart || istrLine[parse.ulOpen - 1] != '(' ||
      parse.zWords > aWords.size() ||
      std::array<std::string_view, 5>{aWords[0], aWords[2], aWords[3], aWords[4], aWords[5]} != item.fields()) {
    return "the ItemParse does not name the item's brackets and words" + strCase;
  }
  // Two brackets take two positions, so from start 1 the result is at least 3. The sum is made in
  // 64 bits so that the largest start does not wrap where ULONG has 32.
  if (ulResult < std::uint64_t{ulStart} + 2 || ulResult > ullLength + 1) {
    return "result " + std::to_string(ulResult) + " lies outside start + 2 ... L + 1" + strCase;
  }
  if (istrLine[ulResult - 2] != ')') {
    return "result " + std::to_string(ulResult) + " does not follow a closing bracket" + strCase;
  }
  // Every field is a word of the item, which lies between start and result.
  const char* const pFirst = istrLine.data() + ulStart - 1;
  const char* const pLast = istrLine.data() + ulResult - 1;
  for (const std::string_view istrField : item.fields()) {
    if (std::any_of(istrField.begin(), istrField.end(), [](char ch) { return isDelimiter(ch) || ch == ','; })) {
      return "field \"" + printable(istrField) + "\" holds a delimiter or a comma" + strCase;
    }
    // Fields are views into the line, so their addresses show where they lie; an empty one may
    // point anywhere.
    if (!istrField.empty() && (istrField.data() < pFirst || istrField.data() + istrField.size() > pLast)) {
      return "field \"" + printable(istrField) + "\" lies outside the item" + strCase;
    }
  }
  const std::string strRecordFault = checkRecord(item);
  return strRecordFault.empty() ? "" : strRecordFault + strCase;
}
