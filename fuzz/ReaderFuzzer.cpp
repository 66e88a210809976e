// libFuzzer target: the reader of kz.ndx on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t ulSize) {
  abortOnFinding(checkReader(std::string_view(reinterpret_cast<const char*>(pData), ulSize)));
  return 0;
}
