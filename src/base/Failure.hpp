// The one exception type of the tool: texts, an error id, a severity and the
// places of the code it passed through.
#pragma once

#include <utility>
#include <vector>

#include "ByteString.hpp"

struct FailureLocation {
  ByteString istrFile;      // source file name, without directories
  ByteString istrFunction;  // function label
  ULONG ulLine = 0;
};

class Failure {
 public:
  enum class Severity { information, warning, recoverable, unrecoverable };

  Failure(ByteString istrText, ULONG ulErrorId, Severity eSeverity);

  // The newest text becomes text 0.
  void setText(ByteString istrText);
  void addLocation(FailureLocation location);

  const std::vector<ByteString>& texts() const noexcept { return vecTexts; }
  const std::vector<FailureLocation>& locations() const noexcept { return vecLocations; }
  ULONG errorId() const noexcept { return ulErrorId; }
  Severity severity() const noexcept { return eSeverity; }

  // The system's side of the failure, "file: reason", for standard error;
  // empty when there is none.
  Failure& withCause(ByteString istrCause) {
    this->istrCause = std::move(istrCause);
    return *this;
  }
  const ByteString& cause() const noexcept { return istrCause; }

 private:
  std::vector<ByteString> vecTexts;
  ByteString istrCause;
  std::vector<FailureLocation> vecLocations;
  ULONG ulErrorId;
  Severity eSeverity;
};

// The file name part of a path such as __FILE__, so that reports never show
// directories of the build machine.
constexpr const char* sourceFileName(const char* pszPath) noexcept {
  const char* pszName = pszPath;
  for (const char* p = pszPath; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      pszName = p + 1;
    }
  }
  return pszName;
}
