// An index changed in place under its reader: mapped by KorvelIndex, the
// next lookup is an error of that file, not a crash; read into memory, it
// reads on whole.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "KorvelIndexFile.hpp"
#include "ToolRun.hpp"
#include "korvel_index.h"

namespace {

namespace fs = std::filesystem;

// KorvelIndex owns its signals: a file truncated while "get -" has it
// mapped makes the next lookup an error of that file, exit status 2 with its
// message, not a crash by SIGBUS.
TEST(Readers, KorvelIndexReportsAFileThatShrankInPlace) {
  ToolDir dir;
  const Items items = itemsOf(50000, "book");
  writeFile(dir / "kz.ndx", writtenIndex(items));
  // Standard input is a pipe this test writes the keywords into once the
  // file is mapped; neither of its ends stays open in the child but the one
  // it reads.
  int aPipe[2];
  ASSERT_EQ(::pipe2(aPipe, O_CLOEXEC), 0);
  RunOptions options = limited();
  options.strProgram = KORVEL_INDEX_BIN;
  options.fdStdin = aPipe[0];
  const ToolChild child = startTool(dir, {"get", "-", "kz.ndx"}, options);
  ::close(aPipe[0]);
  ASSERT_GT(child.pid, 0);
  const pid_t pid = child.pid;
  // The file shrinks as soon as it is mapped: whether KorvelIndex is still
  // checking its header then or already waits for its keywords, its next read
  // of the mapping faults, so the outcome is the same on any machine.
  const std::string strMaps = "/proc/" + std::to_string(pid) + "/maps";
  while (readFileIfAny(strMaps).value_or("").find((dir / "kz.ndx").string()) == std::string::npos) {
    ASSERT_FALSE(hasEnded(pid)) << "KorvelIndex ended before it mapped kz.ndx";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fs::resize_file(dir / "kz.ndx", 0);
  const std::string strKeywords = "k0012345\nk0049999\n";
  EXPECT_EQ(::write(aPipe[1], strKeywords.data(), strKeywords.size()), static_cast<ssize_t>(strKeywords.size()));
  ::close(aPipe[1]);
  const RunResult result = finishTool(dir, child);
  expectExit(result, 2);
  EXPECT_EQ(result.strOut, "");
  EXPECT_EQ(result.strErr, "KorvelIndex: kz.ndx: the file changed while it was read\n");
}

// Read into memory, an index reads on, whole, through any change of its
// file in place: truncated, or copied over by a smaller index.
TEST(Readers, AnIndexReadIntoMemoryOutlivesChangesInPlace) {
  const Items items = itemsOf(50000, "book");
  const std::string strIndex = writtenIndex(items);
  for (const bool fTruncate : {true, false}) {
    SCOPED_TRACE(fTruncate ? "truncated" : "copied over");
    ToolDir dir;
    writeFile(dir / "kz.ndx", strIndex);
    const korvel::KorvelIndexFile viewer =
        korvel::KorvelIndexFile::openFile((dir / "kz.ndx").string(), korvel::KorvelIndexFile::Opening::read);
    korvel_index* pIndex = nullptr;
    ASSERT_EQ(korvel_index_open_in_memory((dir / "kz.ndx").c_str(), &pIndex, nullptr), KORVEL_INDEX_OK);
    if (fTruncate) {
      fs::resize_file(dir / "kz.ndx", 0);
    } else {
      writeFile(dir / "kz.ndx", indexFile({record("s", "small")}));
    }
    ASSERT_EQ(viewer.count(), items.vecRecords.size());
    for (std::uint32_t k = 0; k < viewer.count(); ++k) {
      ASSERT_EQ(viewer.recordBytes(k), items.vecRecords[k]) << "record " << k;
    }
    EXPECT_NO_THROW(viewer.validate());
    EXPECT_EQ(viewer.find("k0049999").ulFirst, 49999U);
    korvel_index_range range{};
    EXPECT_EQ(korvel_index_find(pIndex, "k0012345", 8, &range, nullptr), KORVEL_INDEX_OK);
    EXPECT_EQ(range.first, 12345U);
    EXPECT_EQ(korvel_index_validate(pIndex, nullptr), KORVEL_INDEX_OK);
    korvel_index_close(pIndex);
  }
}

}  // namespace
