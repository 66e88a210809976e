#include "MappingFaults.hpp"

// Windows lets no file shrink while a view of it is mapped: there is no such
// fault to catch.
namespace mappingFaults {

void catchFaults() {}

void watch(const std::string&, std::string_view) {}

}  // namespace mappingFaults
