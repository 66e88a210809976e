// kz.ndx in folders that other users share: links planted there, who may
// read the new index while it is written, and whose it is once in place.
// These runs start the tool as other users, which only root can do.

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "ToolRun.hpp"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kRoot = 0;
constexpr unsigned kNobody = 65534;
// Users and a group that need not exist: files and processes take any id.
constexpr unsigned kPlanter = 1234;
constexpr unsigned kRunner = 1001;
constexpr unsigned kOwner = 1002;
constexpr unsigned kSharedGroup = 2000;

const std::string kNewIndex = indexFile({record("a", "b"), record("a", "b")});

struct Owner {
  unsigned uUser;
  unsigned uGroup;
  bool operator==(const Owner&) const = default;
};

Owner ownerOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid};
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

void chownOrFail(const fs::path& path, Owner owner) {
  ASSERT_EQ(::lchown(path.c_str(), owner.uUser, owner.uGroup), 0) << path;
}

RunOptions asUser(unsigned uUser, std::vector<unsigned> vecGroups = {}) {
  RunOptions options;
  options.uSeconds = kHangSeconds;
  if (uUser != ::geteuid()) {
    options.uUser = uUser;
    options.vecGroups = std::move(vecGroups);
  }
  return options;
}

std::string refusedLinkLine(const std::string& strLink) {
  return "KorvelPrepare: " + strLink +
         ": symbolic link in a sticky, world-writable folder, owned by neither you nor the folder's owner: not "
         "followed\n";
}

// A link named kz.ndx, planted in the tool's folder, leads to "victim", a
// file of the runner's. In a sticky, world-writable folder (as /tmp is) the
// tool follows it only when it belongs to the runner or to the folder's
// owner, the kernel's rule for such folders, whatever the machine's setting;
// else the run fails at its start and changes nothing. Elsewhere links are
// followed.
TEST(PlantedLinks, FollowedOnlyWhereTheKernelWouldFollowThem) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to plant a link as another user and run the tool as a third";
  }
  if (const std::string strWhy = closedToOtherUsers(); !strWhy.empty()) {
    GTEST_SKIP() << strWhy;
  }
  struct Case {
    const char* pszName;
    mode_t uFolderMode;
    unsigned uLinkOwner;
    unsigned uRunner;
    bool fVictim;  // the link's target exists
    bool fFollowed;
  };
  const Case aCases[] = {
      {"another user's link", 01777, kPlanter, kNobody, true, false},
      {"another user's dangling link", 01777, kPlanter, kNobody, false, false},
      {"another user's link, root runs", 01777, kPlanter, kRoot, true, false},
      {"the runner's own link", 01777, kNobody, kNobody, true, true},
      {"the folder owner's link", 01777, kRoot, kNobody, true, true},
      {"not sticky", 00777, kPlanter, kNobody, true, true},
      {"sticky, not world-writable", 01775, kPlanter, kNobody, true, true},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    ToolDir dir;
    // The runner writes in the folder through its group where others may not.
    ASSERT_EQ(::chmod(dir.cwd().c_str(), c.uFolderMode), 0);
    chownOrFail(dir.cwd(), {kRoot, kNobody});
    writeFile(dir / "one.ndx", "(a x b)\n");
    ASSERT_EQ(::chmod((dir / "one.ndx").c_str(), 0644), 0);
    if (c.fVictim) {
      writeFile(dir / "victim", "precious\n");
      chownOrFail(dir / "victim", {c.uRunner, c.uRunner});
      ASSERT_EQ(::chmod((dir / "victim").c_str(), 0644), 0);
    }
    fs::create_symlink("victim", dir / "kz.ndx");
    chownOrFail(dir / "kz.ndx", {c.uLinkOwner, c.uLinkOwner});
    const RunResult result = runTool(dir, {"one.ndx", "one.ndx"}, asUser(c.uRunner, {kNobody}));
    std::vector<std::string> vecNames = {"kz.ndx", "one.ndx"};
    if (c.fFollowed) {
      expectRun(result, 0, consoleOf({{"one.ndx", 1}, {"one.ndx", 1}}, {}));
      EXPECT_TRUE(sameBytes(readFileIfAny(dir / "victim").value_or("(none)"), kNewIndex));
      EXPECT_EQ(ownerOf(dir / "victim"), (Owner{c.uRunner, c.uRunner}));
      vecNames.push_back("victim");
    } else {
      expectExit(result, 255);
      EXPECT_TRUE(sameBytes(result.strOut, onConsole(cantOpenOutputReport())));
      EXPECT_EQ(result.strErr, refusedLinkLine("kz.ndx"));
      EXPECT_EQ(readFileIfAny(dir / "victim"), c.fVictim ? std::optional<std::string>("precious\n") : std::nullopt);
      if (c.fVictim) {
        EXPECT_EQ(modeOf(dir / "victim"), 0644u);
        vecNames.push_back("victim");
      }
    }
    EXPECT_EQ(fs::read_symlink(dir / "kz.ndx"), fs::path("victim"));
    EXPECT_EQ(ownerOf(dir / "kz.ndx"), (Owner{c.uLinkOwner, c.uLinkOwner}));
    EXPECT_EQ(filesIn(dir), sortedNames(vecNames));
  }
}

// The mode the temporary file is created with, as the system call that
// created it shows it (traced), and the mode, owner and group of the new
// kz.ndx while a FIFO holds the run and after it. The file is never open to
// more than its final mode allows, and it keeps the old file's group where
// the runner may set it (root keeps the owner too); where the runner may
// not, the group's bits do not pass to another group.
TEST(TemporaryFile, NoMoreThanTheFinalModeAndTheOldGroup) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give kz.ndx another owner and run the tool as other users";
  }
  if (const std::string strWhy = closedToOtherUsers(); !strWhy.empty()) {
    GTEST_SKIP() << strWhy;
  }
  if (!fs::exists("/usr/bin/strace")) {
    GTEST_SKIP() << "needs strace (Debian's package strace), to see the mode the file is created with";
  }
  struct Case {
    const char* pszName;
    unsigned uRunner;
    std::vector<unsigned> vecGroups;
    std::optional<mode_t> oldMode;  // none: no kz.ndx yet
    mode_t uUmask;
    mode_t uCreated;  // the mode asked for as the file is created
    mode_t uFinal;
    Owner ownerFinal;
  };
  const Case aCases[] = {
      {"private, a member of its group", kRunner, {kSharedGroup}, 0600, 0, 0600, 0600, {kRunner, kSharedGroup}},
      {"group-shared, a member", kRunner, {kSharedGroup}, 0660, 022, 0600, 0660, {kRunner, kSharedGroup}},
      {"group-shared, no member", kRunner, {}, 0660, 022, 0600, 0600, {kRunner, kRunner}},
      {"readable by all, no member", kRunner, {}, 0644, 022, 0604, 0604, {kRunner, kRunner}},
      {"group-shared, root runs", kRoot, {}, 0660, 022, 0600, 0660, {kOwner, kSharedGroup}},
      {"new, umask 022", kRunner, {}, std::nullopt, 022, 0666, 0644, {kRunner, kRunner}},
      {"new, umask 077", kRunner, {}, std::nullopt, 077, 0666, 0600, {kRunner, kRunner}},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pszName);
    ToolDir dir;
    ASSERT_EQ(::chmod(dir.cwd().c_str(), 0777), 0);
    writeFile(dir / "one.ndx", "(a x b)\n");
    ASSERT_EQ(::chmod((dir / "one.ndx").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.ndx").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((dir / "fifo.ndx").c_str(), 0666), 0);
    if (c.oldMode) {
      writeFile(dir / "kz.ndx", kOldIndex);
      chownOrFail(dir / "kz.ndx", {kOwner, kSharedGroup});
      ASSERT_EQ(::chmod((dir / "kz.ndx").c_str(), *c.oldMode), 0);
    }
    RunOptions options = asUser(c.uRunner, c.vecGroups);
    options.uUmask = c.uUmask;
    options.strProgram = "/usr/bin/strace";
    options.fUnderPtrace = true;
    // The log is written as the runner.
    const std::string strTraceLog = (dir.root() / "strace").string();
    writeFile(strTraceLog, "");
    ASSERT_EQ(::chmod(strTraceLog.c_str(), 0666), 0);
    const std::string strTool = reachableTool(dir);
    // LeakSanitizer cannot work under a tracer: a sanitized tool leaves it off.
    const ToolChild child = startTool(dir,
                                      {"-f", "-qq", "-e", "trace=open,openat,creat", "-e", "signal=none", "-o",
                                       strTraceLog, "-E", "ASAN_OPTIONS=detect_leaks=0", strTool, "one.ndx", "fifo.ndx"},
                                      options);
    // The FIFO opens for writing once the tool reads it: the temporary file
    // is made by then.
    int fdFifo = -1;
    while ((fdFifo = ::open((dir / "fifo.ndx").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      ASSERT_EQ(errno, ENXIO);
      ASSERT_FALSE(hasEnded(child.pid)) << readFileIfAny(dir.root() / "stderr").value_or("");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::optional<fs::path> pathTemporary;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.cwd())) {
      if (entry.path().filename().string().ends_with(".tmp")) {
        pathTemporary = entry.path();
      }
    }
    ASSERT_TRUE(pathTemporary);
    EXPECT_EQ(modeOf(*pathTemporary), c.uFinal) << std::oct << modeOf(*pathTemporary);
    EXPECT_EQ(ownerOf(*pathTemporary), c.ownerFinal);
    ::close(fdFifo);
    const RunResult result = finishTool(dir, child);
    expectRun(result, 0, consoleOf({{"one.ndx", 1}, {"fifo.ndx", 0}}, {}));
    EXPECT_TRUE(sameBytes(readFile(dir / "kz.ndx"), indexFile({record("a", "b")})));
    EXPECT_EQ(modeOf(dir / "kz.ndx"), c.uFinal) << std::oct << modeOf(dir / "kz.ndx");
    EXPECT_EQ(ownerOf(dir / "kz.ndx"), c.ownerFinal);
    // The one call that created it: the mode it asked for.
    const std::regex regexCreate(R"(open(at)?\(.*"kz\.ndx\.[^"]*\.tmp", O_WRONLY\|O_CREAT\|O_EXCL\|O_CLOEXEC, 0([0-7]+)\) = )");
    const std::string strLog = readFile(strTraceLog);
    std::vector<mode_t> vecCreated;
    for (std::sregex_iterator it(strLog.begin(), strLog.end(), regexCreate), end; it != end; ++it) {
      vecCreated.push_back(static_cast<mode_t>(std::stoul((*it)[2].str(), nullptr, 8)));
    }
    EXPECT_EQ(vecCreated, std::vector<mode_t>{c.uCreated}) << strLog;
  }
}

// A kz.ndx that links to a name of any length the system takes: the
// temporary name is cut to fit beside it, and the file is replaced.
TEST(TemporaryFile, FitsBesideATargetOfTheLongestName) {
  for (const std::size_t zLength : {200u, 240u, 255u}) {
    SCOPED_TRACE(zLength);
    ToolDir dir;
    const std::string strTarget(zLength, 'x');
    writeFile(dir / strTarget, kOldIndex);
    fs::create_symlink(strTarget, dir / "kz.ndx");
    writeFile(dir / "one.ndx", "(a x b)\n");
    RunOptions options;
    options.uSeconds = kHangSeconds;
    const RunResult result = runTool(dir, {"one.ndx", "one.ndx"}, options);
    expectRun(result, 0, consoleOf({{"one.ndx", 1}, {"one.ndx", 1}}, {}));
    EXPECT_TRUE(sameBytes(readFile(dir / strTarget), kNewIndex));
    EXPECT_EQ(filesIn(dir), sortedNames({"kz.ndx", "one.ndx", strTarget}));
  }
}

}  // namespace
