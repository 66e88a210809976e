/*
 * Collects a failure's texts newest first, but its locations in the order they are added.
 */
#include "Failure.hpp"

#include <utility>

Failure::Failure(ByteString istrText, ULONG ulErrorId, Severity eSeverity)
    : ulErrorId(ulErrorId), eSeverity(eSeverity) {
  vecTexts.push_back(std::move(istrText));
}

void Failure::setText(ByteString istrText) {
  // After "a", setting "b" leaves "b", "a".
  vecTexts.insert(vecTexts.begin(), std::move(istrText));
}

void Failure::addLocation(FailureLocation location) {
  vecLocations.push_back(std::move(location));
}
