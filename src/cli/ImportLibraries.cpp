/*
 * Wraps zlib and expat, so that a caller hands over a whole text in memory and gets back a result
 * or a problem in words. Each function feeds its library piece by piece and keeps no state from
 * one call to the next. Elements of XML reach the caller's handler through a C callback while the
 * parse still runs.
 */
#include "ImportLibraries.hpp"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

namespace importLibraries {

bool inflate(ByteView istrCompressed, ByteString& istrData, ByteString& istrProblem) {
  z_stream stream{};
  // 32 more window bits: zlib tells a zlib header from a gzip one.
  if (inflateInit2(&stream, MAX_WBITS + 32) != Z_OK) {
    istrProblem = "cannot start inflating";
    return false;
  }
  // The data is read in pieces that zlib's counters hold.
  std::size_t zNext = 0;
  std::array<char, 1 << 16> aBlock;
  int iResult = Z_OK;
  while (iResult == Z_OK) {
    if (stream.avail_in == 0) {
      // Once the input is used up the piece is empty: zlib makes no progress, returns Z_BUF_ERROR
      // and so ends the loop as data cut short.
      const std::size_t zPiece = std::min<std::size_t>(istrCompressed.size() - zNext, UINT_MAX);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(istrCompressed.data() + zNext));
      stream.avail_in = static_cast<uInt>(zPiece);
      zNext += zPiece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(aBlock.data());
    stream.avail_out = static_cast<uInt>(aBlock.size());
    iResult = ::inflate(&stream, Z_NO_FLUSH);
    istrData.append(aBlock.data(), aBlock.size() - stream.avail_out);
    // Z_BUF_ERROR says only that zlib could not go on with what it had, so it is no failure while
    // later pieces wait.
    if (iResult == Z_BUF_ERROR && stream.avail_in == 0 && zNext < istrCompressed.size()) {
      iResult = Z_OK;
    }
  }
  if (iResult != Z_STREAM_END) {
    // zlib sets no message for a stream that needs a preset dictionary, hence the "?".
    istrProblem = iResult == Z_BUF_ERROR
                      ? "the compressed data is cut short"
                      : "the compressed data is damaged: " + ByteString(stream.msg != nullptr ? stream.msg : "?");
  }
  inflateEnd(&stream);
  return iResult == Z_STREAM_END;
}

namespace {

// Expat passes its callbacks one untyped pointer, so the handler travels with the parser that
// placeOf asks.
struct XmlReading {
  XML_Parser parser;
  const ElementHandler& onElement;
};

XmlPlace placeOf(XML_Parser parser) {
  // Expat counts lines from 1 but columns from 0.
  return {XML_GetCurrentLineNumber(parser), XML_GetCurrentColumnNumber(parser) + 1};
}

void XMLCALL startElement(void* pUserData, const XML_Char* pszName, const XML_Char** apszAttributes) {
  const auto* pReading = static_cast<const XmlReading*>(pUserData);
  pReading->onElement(pszName, apszAttributes, placeOf(pReading->parser));
}

}  // namespace

bool readXml(ByteView istrXml, const ElementHandler& onElement, ByteString& istrProblem, XmlPlace& placeProblem) {
  const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> pParser(XML_ParserCreate(nullptr), XML_ParserFree);
  if (!pParser) {
    istrProblem = "out of memory";
    placeProblem = {1, 1};
    return false;
  }
  XmlReading reading{pParser.get(), onElement};
  XML_SetUserData(pParser.get(), &reading);
  XML_SetStartElementHandler(pParser.get(), startElement);
  // Parsed in pieces that expat's length holds.
  for (std::size_t zNext = 0;;) {
    const std::size_t zPiece = std::min<std::size_t>(istrXml.size() - zNext, INT_MAX);
    // Of 3000000000 bytes the first piece takes 2147483647 and the second, the last, 852516353. An
    // empty text still makes one final call, which expat refuses for want of an element.
    const bool fLast = zNext + zPiece == istrXml.size();
    if (XML_Parse(pParser.get(), istrXml.data() + zNext, static_cast<int>(zPiece), fLast ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      // The elements before the fault have already gone to onElement.
      istrProblem = XML_ErrorString(XML_GetErrorCode(pParser.get()));
      placeProblem = placeOf(pParser.get());
      return false;
    }
    zNext += zPiece;
    if (fLast) {
      return true;
    }
  }
}

}  // namespace importLibraries
