#include "ImportLibraries.hpp"

// A build without zlib and expat, as the Windows build is: only ctags tags
// files, plain text, are imported there.

namespace importLibraries {

bool inflate(ByteView, ByteString&, ByteString& istrProblem) {
  istrProblem = "this build cannot inflate compressed files (it has no zlib)";
  return false;
}

bool readXml(ByteView, const ElementHandler&, ByteString& istrProblem, XmlPlace& placeProblem) {
  istrProblem = "this build cannot read XML (it has no expat)";
  placeProblem = {1, 1};
  return false;
}

}  // namespace importLibraries
