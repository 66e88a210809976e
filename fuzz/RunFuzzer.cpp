// libFuzzer target: whole runs of the tool over any two or three input files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzChecks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t ulSize) {
  abortOnFinding(checkRun(std::string_view(reinterpret_cast<const char*>(pData), ulSize)));
  return 0;
}
