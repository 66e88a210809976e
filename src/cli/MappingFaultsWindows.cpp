#include "MappingFaults.hpp"

// Windows lets no file shrink while a view of it is mapped: there is no such
// fault to catch.
namespace mappingFaults {

void catchFaults() {}

void watchOpening(const std::string&) {}

void watchBytes(std::string_view) {}

}  // namespace mappingFaults
