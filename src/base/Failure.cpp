#include "Failure.hpp"

#include <utility>

#include "Trace.hpp"

Failure::Failure(ByteString istrText, ULONG ulErrorId, Severity eSeverity)
    : ulErrorId(ulErrorId), eSeverity(eSeverity) {
  vecTexts.push_back(std::move(istrText));
}

void Failure::setText(ByteString istrText) {
  vecTexts.insert(vecTexts.begin(), std::move(istrText));
}

void Failure::addLocation(FailureLocation location) {
  vecLocations.push_back(std::move(location));
}

Failure failureAt(ByteString istrText, const char* pszFile, const char* pszFunction, ULONG ulLine) {
  Failure failure(std::move(istrText), 0, Failure::Severity::unrecoverable);
  failure.addLocation({pszFile, pszFunction, ulLine});
  Trace::failure(failure);
  return failure;
}
