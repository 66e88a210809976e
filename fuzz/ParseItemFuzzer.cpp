// libFuzzer target: HelpItem::parseItem on any line from any start position.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t ulSize) {
  abortOnFinding(checkParseItem(std::string_view(reinterpret_cast<const char*>(pData), ulSize)));
  return 0;
}
