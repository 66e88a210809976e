// Replays the fuzz targets' seed corpora through the checks the targets run,
// so that every build tries each seed, and each input a fuzzer once failed on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "FuzzChecks.hpp"
#include "TestFiles.hpp"

namespace {

struct Target {
  const char* pszName;  // its corpus folder
  std::string (*check)(std::string_view data);
};

std::ostream& operator<<(std::ostream& os, const Target& target) { return os << target.pszName; }

class FuzzCorpus : public testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EverySeedPassesTheChecks) {
  const std::filesystem::path pathCorpus = std::filesystem::path(KORVEL_FUZZ_CORPUS) / GetParam().pszName;
  unsigned uSeeds = 0;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(pathCorpus)) {
    ++uSeeds;
    EXPECT_EQ(GetParam().check(readFile(entry.path())), "") << entry.path().filename();
  }
  EXPECT_GT(uSeeds, 0U) << "no seeds in " << pathCorpus;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FuzzCorpus,
                         testing::Values(Target{"parse_item", checkParseItem}, Target{"run", checkRun},
                                         Target{"reader", checkReader}),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.pszName); });

}  // namespace
