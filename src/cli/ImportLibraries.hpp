// What import takes from libraries: the inflating of zlib and gzip data
// (zlib) and the reading of XML (expat). A build without them
// (ImportLibrariesNone.cpp) says so instead.
#pragma once

#include <functional>

#include "ByteString.hpp"

namespace importLibraries {

// The data of a zlib or gzip stream, whichever header it has. False, with
// the reason in istrProblem, for damaged data or a build without zlib.
bool inflate(ByteView istrCompressed, ByteString& istrData, ByteString& istrProblem);

// Where an element begins in the XML text, counted from 1.
struct XmlPlace {
  unsigned long long ullLine;
  unsigned long long ullColumn;
};

// Calls onElement with each element's name, its attributes as name-value
// pairs (null-ended, the values in UTF-8) and its place. False, with the
// reason and its place, for text that is no well-formed XML or a build
// without expat.
using ElementHandler = std::function<void(ByteView istrName, const char* const* apszAttributes, XmlPlace place)>;
bool readXml(ByteView istrXml, const ElementHandler& onElement, ByteString& istrProblem, XmlPlace& placeProblem);

}  // namespace importLibraries
