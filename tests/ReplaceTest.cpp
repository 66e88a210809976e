// kz.ndx is replaced only by a complete new file: runs that fail, are
// interrupted or are killed leave the old one, and readers never see a part
// of a file. Each run's console bytes, kz.ndx bytes and exit status are
// compared.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BinaryOutput.hpp"
#include "Console.hpp"
#include "Failure.hpp"
#include "Interrupts.hpp"
#include "KorvelIndexFile.hpp"
#include "SortedBag.hpp"
#include "ToolRun.hpp"
#include "kzPrepare.hpp"

namespace {

namespace fs = std::filesystem;

// What a killed run may leave beside kz.ndx: its temporary file, named for
// kz.ndx and the process.
bool isTemporaryOf(const std::string& strName, pid_t pid) {
  const std::string strStart = "kz.ndx." + std::to_string(pid) + "-";
  return strName.starts_with(strStart) && strName.ends_with(".tmp") &&
         strName.size() == strStart.size() + 8 + 4;
}

// Waits until the tool has written exactly the console bytes expected, or
// has ended. It polls without a deadline: how long the tool takes decides
// nothing, and a tool that hangs is ended by its run's hang guard.
void awaitConsole(const ToolDir& dir, pid_t pid, const std::string& strExpected) {
  while (readFileIfAny(dir.root() / "stdout").value_or("") != strExpected && !hasEnded(pid)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---------------------------------------------------------------------------
// Failed runs
// ---------------------------------------------------------------------------

// A file-size limit below the size of kz.ndx (but above that of the console
// text): the tool reports the write failure instead of being killed by it.
TEST(FailedRuns, FileSizeLimitIsAReportedWriteFailure) {
  ToolDir dir;
  writeFile(dir / "kz.ndx", kOldIndex);
  // Few items of long keywords: 2 MiB of kz.ndx, a short console text.
  std::string strItems;
  for (char ch = 'a'; ch < 'i'; ++ch) {
    strItems.append("(").append(std::size_t{256} << 10, ch).append(" x b)\n");
  }
  writeFile(dir / "big.ndx", strItems);
  writeFile(dir / "small.ndx", "(zz x last)\n");
  RunOptions options = limited();
  options.ulFileSize = std::uint64_t{1} << 20;
  const RunResult result = runTool(dir, {"big.ndx", "small.ndx"}, options);
  expectFailedRun(result, consoleOf({{"big.ndx", 8}, {"small.ndx", 1}}, {}) + cantWriteOutputReport(), "kz.ndx", EFBIG);
  expectIndexKept(dir, kOldIndex, {"big.ndx", "small.ndx"});
}

// The offsets of as many items as the count claims pass 4 GiB before a byte
// of their records is written; the partly written replacement goes.
TEST(FailedRuns, IndexBeyondFourGiBLeavesTheOldOne) {
  TempDir dir;
  writeFile(dir.file("kz.ndx"), kOldIndex);
  SortedBag<HelpItem> collItems;
  collItems.add(HelpItem("a", "b", "", "", ""));
  std::ostringstream ostrConsole;
  {
    Console console(ostrConsole, false);
    BinaryOutput ofstrNDX(dir.file("kz.ndx").c_str(), OutputFile::Way::replace);
    ASSERT_TRUE(ofstrNDX.isOpen());
    EXPECT_THROW(writeIndexFile(collItems, 0x40000000u, ofstrNDX, console), Failure);
  }
  EXPECT_EQ(ostrConsole.str(), "");
  EXPECT_EQ(readFile(dir.file("kz.ndx")), kOldIndex);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------
// Interrupted and killed runs
// ---------------------------------------------------------------------------

// The run reads its second input from a FIFO, so it is caught in the middle
// for certain: its first input read, its temporary file made, waiting for
// more bytes.
struct MidRun {
  ToolDir dir;
  Items items = itemsOf(20000, "first");
  ToolChild child;
  int fdFifo = -1;
  std::string strConsole = readingOf("one.ndx", 0, 20000) + readingOf("fifo.ndx", 20000, 0);

  explicit MidRun(const RunOptions& options) {
    writeFile(dir / "kz.ndx", kOldIndex);
    writeFile(dir / "one.ndx", items.strText);
    EXPECT_EQ(::mkfifo((dir / "fifo.ndx").c_str(), 0600), 0);
    child = startTool(dir, {"one.ndx", "fifo.ndx"}, options);
    // Opening the FIFO waits for the tool to open it.
    fdFifo = ::open((dir / "fifo.ndx").c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fdFifo, 0);
    awaitConsole(dir, child.pid, strConsole);
    const std::string strPart = "(z x y)\n(";
    EXPECT_EQ(::write(fdFifo, strPart.data(), strPart.size()), static_cast<ssize_t>(strPart.size()));
  }
  ~MidRun() {
    if (fdFifo >= 0) {
      ::close(fdFifo);
    }
  }
  MidRun(const MidRun&) = delete;
  MidRun& operator=(const MidRun&) = delete;
};

class Interrupted : public testing::TestWithParam<int> {};

TEST_P(Interrupted, RemovesTheTemporaryFileAndEndsByTheSignal) {
  const int iSignal = GetParam();
  MidRun run(limited());
  const std::vector<std::string> vecFiles = filesIn(run.dir);
  EXPECT_EQ(vecFiles.size(), 4U);
  EXPECT_EQ(std::count_if(vecFiles.begin(), vecFiles.end(),
                          [&](const std::string& strName) { return isTemporaryOf(strName, run.child.pid); }),
            1);
  EXPECT_EQ(::kill(run.child.pid, iSignal), 0);
  const RunResult result = finishTool(run.dir, run.child);
  EXPECT_FALSE(result.fExited);
  EXPECT_EQ(result.iSignal, iSignal) << "exit status " << result.iStatus;
  EXPECT_TRUE(sameBytes(result.strOut, run.strConsole));
  EXPECT_EQ(result.strErr, "");
  expectIndexKept(run.dir, kOldIndex, {"fifo.ndx", "one.ndx"});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::ValuesIn(testedSignals()),
                         [](const testing::TestParamInfo<int>& info) {
                           const char* pszName = sigabbrev_np(info.param);
                           return std::string(pszName != nullptr ? pszName : "RT" + std::to_string(info.param));
                         });

// A signal ignored when the run starts, as under nohup, stays ignored.
TEST(Interrupts, AnIgnoredSignalStaysIgnored) {
  RunOptions options = limited();
  options.iIgnoredSignal = SIGHUP;
  MidRun run(options);
  EXPECT_EQ(::kill(run.child.pid, SIGHUP), 0);
  const std::string strRest = "y x z)\n";
  EXPECT_EQ(::write(run.fdFifo, strRest.data(), strRest.size()), static_cast<ssize_t>(strRest.size()));
  ::close(run.fdFifo);
  run.fdFifo = -1;
  const RunResult result = finishTool(run.dir, run.child);
  std::vector<std::string> vecRecords = run.items.vecRecords;
  vecRecords.push_back(record("y", "z"));
  vecRecords.push_back(record("z", "y"));
  expectRun(result, 0, consoleOf({{"one.ndx", 20000}, {"fifo.ndx", 2}}, {}));
  EXPECT_TRUE(sameBytes(readFile(run.dir / "kz.ndx"), indexFile(vecRecords)));
  EXPECT_EQ(filesIn(run.dir), sortedNames({"fifo.ndx", "kz.ndx", "one.ndx"}));
}

volatile sig_atomic_t iHostSignals = 0;
void onHostSignal(int) { iHostSignals = iHostSignals + 1; }

// A signal that the host program handles itself, as a fuzzer does its timer
// with SIGALRM, keeps that handler while a file is registered: it neither
// removes the file nor ends the process.
TEST(Interrupts, AHandlerOfTheHostProgramStays) {
  ToolDir dir;
  const fs::path path = dir / "kz.ndx.tmp";
  writeFile(path, "x");
  struct sigaction host {};
  struct sigaction before {};
  host.sa_handler = onHostSignal;
  ASSERT_EQ(::sigaction(SIGUSR1, &host, &before), 0);
  {
    interrupts::Hold hold;
    ASSERT_TRUE(interrupts::removeOnInterrupt(path.c_str()));
  }
  ::raise(SIGUSR1);
  EXPECT_EQ(iHostSignals, 1);
  EXPECT_TRUE(fs::exists(path));
  {
    interrupts::Hold hold;
    interrupts::removeNothingOnInterrupt();
  }
  ::sigaction(SIGUSR1, &before, nullptr);
}

// SIGKILL at random moments of a run, none of which the tool can act on:
// kz.ndx is always the old file or the whole new one, and a leftover
// temporary file says whose it is.
TEST(KilledRuns, LeaveTheOldOrTheWholeNewIndex) {
  constexpr int kKills = 24;
  ToolDir dir;
  const Items items = itemsOf(200000 / (KORVEL_UNDER_ASAN ? 4 : 1), "new");
  writeFile(dir / "one.ndx", items.strText);
  writeFile(dir / "two.ndx", "");
  const std::string strNew = writtenIndex(items);

  // Whole runs, to spread the kills over about as long as the quickest takes.
  auto usRun = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    const auto tStart = std::chrono::steady_clock::now();
    const RunResult whole = runTool(dir, {"one.ndx", "two.ndx"}, limited());
    usRun = std::min(usRun, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - tStart));
    expectExit(whole, 0);
    ASSERT_TRUE(sameBytes(readFile(dir / "kz.ndx"), strNew));
  }

  std::mt19937 random(8);  // the same moments every time, as far as the machine allows
  std::uniform_int_distribution<long long> moment(0, usRun.count());
  int iOld = 0;
  for (int i = 0; i < kKills; ++i) {
    writeFile(dir / "kz.ndx", kOldIndex);
    const ToolChild child = startTool(dir, {"one.ndx", "two.ndx"}, limited());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(child.pid, SIGKILL);
    const RunResult result = finishTool(dir, child);
    const std::string strIndex = readFile(dir / "kz.ndx");
    if (strIndex == kOldIndex) {
      ++iOld;
    } else {
      EXPECT_TRUE(sameBytes(strIndex, strNew)) << "kill " << i;
    }
    EXPECT_NO_THROW(korvel::KorvelIndexFile::openFile((dir / "kz.ndx").string())) << "kill " << i;
    for (const std::string& strName : filesIn(dir)) {
      if (strName != "kz.ndx" && strName != "one.ndx" && strName != "two.ndx") {
        EXPECT_TRUE(isTemporaryOf(strName, child.pid)) << strName;
        fs::remove(dir / strName);
      }
    }
  }
  std::cout << "[          ] " << iOld << " of " << kKills << " kills left the old index\n";
}

// ---------------------------------------------------------------------------
// Readers during rebuilds
// ---------------------------------------------------------------------------

// A viewer that opens kz.ndx and looks a keyword up, over and over, while it
// is rebuilt from one of two sources: every answer comes from a whole file.
// The same through a symbolic link named kz.ndx, as help installations set
// up: the link stays, and the file it leads to is replaced whole.
class Readers : public testing::TestWithParam<bool> {};

TEST_P(Readers, LookUpsDuringRebuildsSeeWholeFiles) {
  constexpr int kRebuilds = 12;
  const bool fLink = GetParam();
  ToolDir dir;
  const Items itemsA = itemsOf(30000, "bookA");
  const Items itemsB = itemsOf(50000, "bookB");
  writeFile(dir / "a.ndx", itemsA.strText);
  writeFile(dir / "b.ndx", itemsB.strText);
  writeFile(dir / "none.ndx", "");
  if (fLink) {
    fs::create_directory(dir / "store");
    fs::create_symlink("store/index.bin", dir / "kz.ndx");
  }
  expectExit(runTool(dir, {"a.ndx", "none.ndx"}, limited()), 0);

  std::atomic<bool> fDone = false;
  std::atomic<unsigned> ulLookups = 0;
  std::mutex mutexFault;
  std::string strFault;
  std::thread reader([&] {
    const std::string strPath = (dir / "kz.ndx").string();
    while (!fDone) {
      std::string strProblem;
      try {
        const korvel::KorvelIndexFile file = korvel::KorvelIndexFile::openFile(strPath);
        const korvel::RecordRange range = file.find("k0012345");
        const std::string_view istrBook = range.size() == 1 ? file.record(range.ulFirst).istrBook : "";
        if (!(istrBook == "bookA" && file.count() == 30000) && !(istrBook == "bookB" && file.count() == 50000)) {
          strProblem = "book \"" + std::string(istrBook) + "\" in " + std::to_string(file.count()) + " records";
        }
      } catch (const std::exception& error) {
        strProblem = error.what();
      }
      if (!strProblem.empty()) {
        const std::lock_guard<std::mutex> lock(mutexFault);
        strFault = strProblem;
      }
      ++ulLookups;
    }
  });
  // However slowly the reader starts, it is at work before the first rebuild.
  while (ulLookups.load() == 0) {
    std::this_thread::yield();
  }
  for (int i = 0; i < kRebuilds; ++i) {
    const std::string strSource = i % 2 == 0 ? "b.ndx" : "a.ndx";
    const RunResult result = runTool(dir, {strSource, "none.ndx"}, limited());
    expectExit(result, 0);
  }
  fDone = true;
  reader.join();
  EXPECT_EQ(strFault, "");
  EXPECT_GT(ulLookups.load(), 0U);
  EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), writtenIndex(itemsA)));
  EXPECT_EQ(fs::is_symlink(fs::symlink_status(dir / "kz.ndx")), fLink);
  if (fLink) {
    EXPECT_EQ(filesIn(dir), sortedNames({"a.ndx", "b.ndx", "kz.ndx", "none.ndx", "store"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store"), fs::directory_iterator()), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndLinked, Readers, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Link" : "Plain"; });

// A viewer that keeps the index open through the library reads its old
// index on, whole, while a run replaces it by a smaller one and another run
// fails.
TEST(Readers, AnOpenIndexOutlivesItsReplacement) {
  ToolDir dir;
  const Items itemsBig = itemsOf(50000, "big");
  writeFile(dir / "big.ndx", itemsBig.strText);
  writeFile(dir / "small.ndx", "(s x small)\n");
  expectExit(runTool(dir, {"big.ndx", "small.ndx"}, limited()), 0);
  std::vector<std::string> vecBig = itemsBig.vecRecords;
  vecBig.push_back(record("s", "small"));
  const korvel::KorvelIndexFile viewer = korvel::KorvelIndexFile::openFile((dir / "kz.ndx").string());

  const RunResult smaller = runTool(dir, {"small.ndx", "small.ndx"}, limited());
  expectRun(smaller, 0, consoleOf({{"small.ndx", 1}, {"small.ndx", 1}}, {}));
  const RunResult failed = runTool(dir, {"big.ndx", "missing.ndx"}, limited());
  expectFailedRun(failed, readingOf("big.ndx", 0, 50000) + cantOpenInputReport("missing.ndx"), "missing.ndx", ENOENT);

  ASSERT_EQ(viewer.count(), vecBig.size());
  for (std::uint32_t k = 0; k < viewer.count(); ++k) {
    ASSERT_EQ(viewer.recordBytes(k), vecBig[k]) << "record " << k;
  }
  EXPECT_EQ(viewer.find("k0049999").size(), 1U);
  EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("s", "small"), record("s", "small")})));
}

// ---------------------------------------------------------------------------
// What kz.ndx is, and where it lies
// ---------------------------------------------------------------------------

// The new kz.ndx has the permission bits of the old one; a new one those of
// any new file under the umask.
TEST(Permissions, ThoseOfTheOldIndexOrOfANewFile) {
  struct Case {
    std::optional<mode_t> oldMode;
    mode_t uUmask;
    mode_t uExpected;
  };
  const Case aCases[] = {{0640, 022, 0640}, {0604, 077, 0604}, {0444, 022, 0444},
                         {std::nullopt, 022, 0644}, {std::nullopt, 027, 0640}};
  for (const Case& c : aCases) {
    SCOPED_TRACE(testing::Message() << std::oct << "old " << c.oldMode.value_or(0) << ", umask " << c.uUmask);
    ToolDir dir;
    if (c.oldMode) {
      writeFile(dir / "kz.ndx", kOldIndex);
      ASSERT_EQ(::chmod((dir / "kz.ndx").c_str(), *c.oldMode), 0);
    }
    writeFile(dir / "one.ndx", "(a x b)\n");
    RunOptions options = limited();
    options.uUmask = c.uUmask;
    const RunResult result = runTool(dir, {"one.ndx", "one.ndx"}, options);
    expectRun(result, 0, consoleOf({{"one.ndx", 1}, {"one.ndx", 1}}, {}));
    EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("a", "b"), record("a", "b")})));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "kz.ndx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.uExpected) << std::oct << (st.st_mode & 07777);
  }
}

// A kz.ndx that is a symbolic link stays one: the file its links lead to is
// replaced whole, as a plain kz.ndx is, or created when it is missing, and a
// failed run leaves that file as it was. The links lead into "store".
TEST(Links, TheFileALinkLeadsToIsReplacedWhole) {
  const std::string strNew = indexFile({record("a", "b"), record("a", "b")});
  struct Case {
    const char* pszName;
    std::vector<std::pair<std::string, std::string>> vecLinks;  // name in the tool's directory, what it names
    bool fOld;                                                  // store/index.bin is there, with the old index
    std::string strMissing;                                     // an input that is missing, failing the run
  };
  const Case aCases[] = {
      {"relative", {{"kz.ndx", "store/index.bin"}}, true, ""},
      {"chain", {{"kz.ndx", "hop"}, {"hop", "store/../store/index.bin"}}, true, ""},
      {"dangling", {{"kz.ndx", "store/index.bin"}}, false, ""},
      {"failed run", {{"kz.ndx", "store/index.bin"}}, true, "missing.ndx"},
      {"failed run, dangling", {{"kz.ndx", "store/index.bin"}}, false, "missing.ndx"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    ToolDir dir;
    fs::create_directory(dir / "store");
    if (c.fOld) {
      writeFile(dir / "store" / "index.bin", kOldIndex);
    }
    std::vector<std::string> vecNames = {"one.ndx", "store"};
    for (const auto& [strLink, strTo] : c.vecLinks) {
      fs::create_symlink(strTo, dir / strLink);
      vecNames.push_back(strLink);
    }
    writeFile(dir / "one.ndx", "(a x b)\n");
    const std::string strSecond = c.strMissing.empty() ? "one.ndx" : c.strMissing;
    const RunResult result = runTool(dir, {"one.ndx", strSecond}, limited());
    const std::optional<std::string> index = readFileIfAny(dir / "store" / "index.bin");
    if (c.strMissing.empty()) {
      expectRun(result, 0, consoleOf({{"one.ndx", 1}, {"one.ndx", 1}}, {}));
      EXPECT_TRUE(sameBytes(index.value_or("(none)"), strNew));
    } else {
      expectFailedRun(result, readingOf("one.ndx", 0, 1) + cantOpenInputReport(c.strMissing), c.strMissing, ENOENT);
      EXPECT_EQ(index, c.fOld ? std::optional(kOldIndex) : std::nullopt);
    }
    for (const auto& [strLink, strTo] : c.vecLinks) {
      std::error_code ec;
      EXPECT_EQ(fs::read_symlink(dir / strLink, ec), fs::path(strTo)) << strLink;
    }
    EXPECT_EQ(filesIn(dir), sortedNames(vecNames));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store"), fs::directory_iterator()), index ? 1 : 0);
  }
}

// Two runs in one folder: one is held by a FIFO while the other puts its
// new kz.ndx in place. Whether an input is kz.ndx is asked as it is opened,
// by its name and folder or as the same file (here a hard link made then),
// so the new index is read as empty, not parsed as index source.
TEST(TwoRuns, TheIndexAnotherRunPutInPlaceIsNoInput) {
  for (const std::string strInput : {"kz.ndx", "./kz.ndx", "alias.ndx"}) {
    SCOPED_TRACE(strInput);
    ToolDir dir;
    writeFile(dir / "kz.ndx", kOldIndex);
    writeFile(dir / "one.ndx", "(a x b)\n");
    ASSERT_EQ(::mkfifo((dir / "fifo.ndx").c_str(), 0600), 0);
    const ToolChild held = startTool(dir, {"fifo.ndx", strInput}, limited());
    const int fdFifo = ::open((dir / "fifo.ndx").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fdFifo, 0);
    RunOptions other = limited();
    other.strStdout = (dir.root() / "other-stdout").string();
    expectExit(runTool(dir, {"one.ndx", "one.ndx"}, other), 0);
    const std::string strOtherIndex = indexFile({record("a", "b"), record("a", "b")});
    ASSERT_TRUE(sameBytes(readFile(dir / "kz.ndx"), strOtherIndex));
    if (strInput == "alias.ndx") {
      fs::create_hard_link(dir / "kz.ndx", dir / "alias.ndx");
    }
    const std::string strItems = "(f x fifo)\n";
    EXPECT_EQ(::write(fdFifo, strItems.data(), strItems.size()), static_cast<ssize_t>(strItems.size()));
    ::close(fdFifo);
    const RunResult result = finishTool(dir, held);
    expectRun(result, 0, consoleOf({{"fifo.ndx", 1}, {strInput, 0}}, {}));
    EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("f", "fifo")})));
  }
}

// What cannot be replaced fails the run at its start, before any input is
// read, changes nothing, and says why on standard error: a loop of links,
// a directory where no temporary file can be made (not even by root: /proc),
// directly or at the end of a link; then the folder is named.
TEST(StartFailures, WhatCannotBeReplacedFailsAtOnce) {
  struct Case {
    const char* pszName;
    std::string strLinkTo;  // what kz.ndx links to; empty: no link
    fs::path pathCwd;       // where the tool runs; empty: the test's directory
    std::string strFile;    // the file named on standard error
    int iErrno;
  };
  const Case aCases[] = {
      {"loop of links", "kz.ndx", {}, "kz.ndx", ELOOP},
      {"link into /proc", "/proc/kz.ndx", {}, "/proc: cannot create a temporary file in this folder", ENOENT},
      {"directory /proc", "", "/proc", ".: cannot create a temporary file in this folder", ENOENT},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    ToolDir dir;
    writeFile(dir / "one.ndx", "(a x b)\n");
    if (!c.strLinkTo.empty()) {
      fs::create_symlink(c.strLinkTo, dir / "kz.ndx");
    }
    RunOptions options = limited();
    options.pathCwd = c.pathCwd;
    const std::string strInput = (dir / "one.ndx").string();
    const RunResult result = runTool(dir, {strInput, strInput}, options);
    expectFailedRun(result, cantOpenOutputReport(), c.strFile, c.iErrno);
    EXPECT_EQ(filesIn(dir), sortedNames(c.strLinkTo.empty() ? std::vector<std::string>{"one.ndx"}
                                                             : std::vector<std::string>{"kz.ndx", "one.ndx"}));
    EXPECT_FALSE(fs::exists("/proc/kz.ndx"));
  }
}

// In a folder with the sticky bit, as /tmp has, only the owner of kz.ndx
// (or of the folder) may rename over it: another user's run fails at its
// start, before it reads an input, and the owner's run succeeds.
TEST(StartFailures, StickyFolderAndAnotherUsersIndex) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run the tool as another user";
  }
  if (const std::string strWhy = closedToOtherUsers(); !strWhy.empty()) {
    GTEST_SKIP() << strWhy;
  }
  constexpr unsigned kNobody = 65534;
  for (const bool fOwnIndex : {false, true}) {
    SCOPED_TRACE(fOwnIndex ? "own kz.ndx" : "root's kz.ndx");
    ToolDir dir;
    ASSERT_EQ(::chmod(dir.cwd().c_str(), 01777), 0);
    writeFile(dir / "kz.ndx", kOldIndex);
    writeFile(dir / "one.ndx", "(a x b)\n");
    ASSERT_EQ(::chmod((dir / "kz.ndx").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir / "one.ndx").c_str(), 0644), 0);
    if (fOwnIndex) {
      ASSERT_EQ(::chown((dir / "kz.ndx").c_str(), kNobody, kNobody), 0);
    }
    RunOptions options = limited();
    options.uUser = kNobody;
    const RunResult result = runTool(dir, {"one.ndx", "one.ndx"}, options);
    if (fOwnIndex) {
      expectRun(result, 0, consoleOf({{"one.ndx", 1}, {"one.ndx", 1}}, {}));
      EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("a", "b"), record("a", "b")})));
      EXPECT_EQ(filesIn(dir), sortedNames({"kz.ndx", "one.ndx"}));
    } else {
      expectFailedRun(result, cantOpenOutputReport(), "kz.ndx", EPERM);
      expectIndexKept(dir, kOldIndex, {"one.ndx"});
    }
  }
}

}  // namespace
