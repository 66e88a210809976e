// Running the built KorvelPrepare as a child process in a fresh temporary
// directory, and comparing what it gave.
// Needs KORVEL_PREPARE_BIN (the tool) and KORVEL_DRIVER_SOURCE (its driver
// source, where the failure reports' line numbers are looked up).
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ByteCompare.hpp"
#include "CStringArray.hpp"
#include "TestFiles.hpp"
#include "ToolBytes.hpp"

#ifndef _WIN32
extern char** environ;
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_UNDER_ASAN 1
#endif
#endif
#ifndef KORVEL_UNDER_ASAN
#define KORVEL_UNDER_ASAN 0
#endif

// Skips a test of what only POSIX systems offer: devices, limits, terminals.
#ifdef _WIN32
#define KORVEL_POSIX_ONLY(why) GTEST_SKIP() << (why)
#else
#define KORVEL_POSIX_ONLY(why) static_cast<void>(0)
#endif

// ---------------------------------------------------------------------------
// Temporary directory, files, child process
// ---------------------------------------------------------------------------

// A fresh directory per test. The tool runs in its subdirectory "cwd"; the
// captured console streams live beside it, so that the tool's directory holds
// only what the test and the tool put there.
class ToolDir {
 public:
  ToolDir() { std::filesystem::create_directory(cwd()); }

  const std::filesystem::path& root() const { return dir.path(); }
  std::filesystem::path cwd() const { return dir.path() / "cwd"; }
  // A path in the tool's working directory.
  std::filesystem::path operator/(const std::string& strName) const { return cwd() / strName; }

 private:
  TempDir dir;
};

struct RunOptions {
  std::optional<std::string> strTrace;  // KORVEL_TRACE for the child; none leaves it unset
  std::uint64_t ulAddressSpace = 0;      // RLIMIT_AS for the child; 0 leaves it alone
  std::uint64_t ulOpenFiles = 0;         // RLIMIT_NOFILE for the child; 0 leaves it alone
  std::uint64_t ulFileSize = 0;          // RLIMIT_FSIZE for the child; 0 leaves it alone
  unsigned uSeconds = 0;                 // the child is killed by SIGALRM after this long; 0: no limit
  // Where standard output goes; a terminal is a pseudo-terminal that passes
  // bytes unchanged.
  enum class Output { file, pipe, terminal } eOutput = Output::file;
  std::optional<std::string> strLocale;  // LC_ALL for the child, LANG and LC_* dropped; none leaves them
  std::optional<unsigned> uUmask;        // the child's umask; none leaves the test's
  std::filesystem::path pathCwd;         // the child's working directory; empty: the ToolDir's
  std::optional<std::string> strStdout;  // a file for standard output instead of the captured one
  int fdStdin = -1;                      // standard input instead of /dev/null; -1: /dev/null
  bool fCloseStdin = false;              // the child starts without standard input
  bool fCloseStdout = false;             // the child starts without standard output
  bool fErrorToClosedPipe = false;       // standard error is a pipe whose reader is gone
  bool fErrorWithOutput = false;         // standard error goes where standard output goes
  int iIgnoredSignal = 0;                // a signal the child starts with ignored; 0: none
  std::optional<unsigned> uUser;         // the user and group the child runs as; none: the test's
  std::vector<unsigned> vecGroups;       // with uUser, the child's supplementary groups
  std::string strProgram;                // the program to start in place of the tool; empty: the tool
  bool fUnderPtrace = false;             // strProgram runs the tool under ptrace (strace)
};

#ifndef _WIN32
// The signals that the tests send, which the child starts with at their
// default actions.
inline std::vector<int> testedSignals() {
  return {SIGINT,    SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2,
          SIGVTALRM, SIGPROF, SIGPWR,  SIGSYS,  SIGBUS,  SIGSEGV, SIGABRT, SIGTRAP, SIGRTMIN};
}
#endif

inline RunOptions traced(std::string strTarget) {
  RunOptions options;
  options.strTrace = std::move(strTarget);
  return options;
}

inline RunOptions addressSpaceLimited(std::uint64_t ulBytes) {
  RunOptions options;
  options.ulAddressSpace = ulBytes;
  return options;
}

struct RunResult {
  std::string strOut;
  std::string strErr;
  bool fExited = false;
  int iStatus = -1;        // exit status as the shell sees it
  int iSignal = 0;         // terminating signal, 0 when none
  double dCpuSeconds = 0;  // user and system time of the child
};

#ifdef _WIN32
#include "ToolRunWindows.hpp"
#else
// A started tool: its process, and where this process reads its standard
// output from (a pipe or a pseudo-terminal), or the file that captures it.
struct ToolChild {
  pid_t pid = -1;
  int fdRead = -1;
  std::optional<std::string> strOutPath;
};

// Why the tool cannot run here as another user, or "" when it can: that
// user must reach the test's folder, which lies in the temporary folder
// (TMPDIR), through folders it may enter.
inline std::string closedToOtherUsers() {
  namespace fs = std::filesystem;
  for (fs::path path = fs::temp_directory_path();; path = path.parent_path()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return "other users cannot enter " + path.string() + ", where the tests' folders lie (TMPDIR)";
    }
    if (path == path.parent_path()) {
      return "";
    }
  }
}

// The tool as another user can start it: a copy in the test's folder, since
// the build tree may lie in a folder that only its owner can enter.
inline std::string reachableTool(const ToolDir& dir) {
  namespace fs = std::filesystem;
  const fs::path pathCopy = dir.root() / "KorvelPrepare";
  if (!fs::exists(pathCopy)) {
    fs::copy_file(KORVEL_PREPARE_BIN, pathCopy);
  }
  fs::permissions(dir.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  return pathCopy.string();
}

// Starts the tool with the given file names in dir.cwd(): stdin /dev/null
// unless the options give another, stdout and stderr captured into separate
// files, KORVEL_TRACE only when the options set it, limits only as the
// options set them, the signals that the tests send at their default actions
// and not blocked. Every child process of the tests starts here, the other
// programs through options.strProgram.
inline ToolChild startTool(const ToolDir& dir, const std::vector<std::string>& vecArgs,
                           const RunOptions& options = {}) {
  const std::string strBinary = !options.strProgram.empty() ? options.strProgram
                                : options.uUser              ? reachableTool(dir)
                                                             : std::string(KORVEL_PREPARE_BIN);
  const std::string strCwd = options.pathCwd.empty() ? dir.cwd().string() : options.pathCwd.string();
  const std::string strOutPath = options.strStdout.value_or((dir.root() / "stdout").string());
  const std::string strErrPath = (dir.root() / "stderr").string();

  std::vector<std::string> vecArgStrings{strBinary};
  vecArgStrings.insert(vecArgStrings.end(), vecArgs.begin(), vecArgs.end());
  CStringArray argv(std::move(vecArgStrings));

  std::vector<std::string> vecEnvStrings;
  for (char** pp = environ; *pp != nullptr; ++pp) {
    const std::string_view strVar(*pp);
    if (strVar.starts_with("KORVEL_TRACE=") || strVar.starts_with("ASAN_OPTIONS=") ||
        (options.strLocale && (strVar.starts_with("LC_") || strVar.starts_with("LANG")))) {
      continue;
    }
    vecEnvStrings.emplace_back(*pp);
  }
  if (options.strTrace) {
    vecEnvStrings.push_back("KORVEL_TRACE=" + *options.strTrace);
  }
  if (options.strLocale) {
    vecEnvStrings.push_back("LC_ALL=" + *options.strLocale);
  }
  // A tool built with AddressSanitizer leaves the faults it is sent to its
  // own handler, as a plain build does; other builds ignore the variable.
  // Under ptrace its leak check cannot work and would fail the run.
  const char* pszAsan = std::getenv("ASAN_OPTIONS");
  vecEnvStrings.push_back(std::string("ASAN_OPTIONS=") + (pszAsan != nullptr ? std::string(pszAsan) + ":" : "") +
                          "handle_segv=0:handle_sigbus=0:handle_sigfpe=0" +
                          (options.fUnderPtrace ? ":detect_leaks=0" : ""));
  CStringArray envp(std::move(vecEnvStrings));

  // Standard output other than a file: the child writes into fdWrite, this
  // process reads from fdRead.
  ToolChild child;
  int fdWrite = -1;
  if (options.eOutput == RunOptions::Output::terminal) {
    termios raw{};
    if (::openpty(&child.fdRead, &fdWrite, nullptr, nullptr, nullptr) != 0 || ::tcgetattr(fdWrite, &raw) != 0) {
      ADD_FAILURE() << "no pseudo-terminal, errno " << errno;
      return {};
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(fdWrite, TCSANOW, &raw);
  } else if (options.eOutput == RunOptions::Output::pipe) {
    int aPipe[2];
    if (::pipe(aPipe) != 0) {
      ADD_FAILURE() << "no pipe, errno " << errno;
      return {};
    }
    child.fdRead = aPipe[0];
    fdWrite = aPipe[1];
  } else if (!options.strStdout) {
    child.strOutPath = strOutPath;
  }

  const std::vector<int> vecSignals = testedSignals();
  const std::vector<gid_t> vecGroups(options.vecGroups.begin(), options.vecGroups.end());
  std::fflush(nullptr);
  child.pid = ::fork();
  if (child.pid == 0) {
    // Child: only async-signal-safe calls until exec.
    const int fdIn = options.fdStdin >= 0 ? options.fdStdin : ::open("/dev/null", O_RDONLY);
    const int fdOut = fdWrite >= 0 ? fdWrite : ::open(strOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int aErrorPipe[2] = {-1, -1};
    if (options.fErrorToClosedPipe && (::pipe(aErrorPipe) != 0 || ::close(aErrorPipe[0]) != 0)) {
      ::_exit(126);
    }
    const int fdErr = options.fErrorToClosedPipe ? aErrorPipe[1]
                      : options.fErrorWithOutput   ? fdOut
                                                   : ::open(strErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fdIn < 0 || fdOut < 0 || fdErr < 0 || ::dup2(fdIn, 0) < 0 || ::dup2(fdOut, 1) < 0 ||
        ::dup2(fdErr, 2) < 0 || ::chdir(strCwd.c_str()) != 0) {
      ::_exit(126);
    }
    for (const int fd : {fdIn, fdOut, fdErr, child.fdRead}) {
      if (fd > 2) {
        ::close(fd);
      }
    }
    if ((options.fCloseStdin && ::close(0) != 0) || (options.fCloseStdout && ::close(1) != 0)) {
      ::_exit(126);
    }
    const std::pair<int, std::uint64_t> aLimits[] = {
        {RLIMIT_AS, options.ulAddressSpace}, {RLIMIT_NOFILE, options.ulOpenFiles}, {RLIMIT_FSIZE, options.ulFileSize}};
    for (const auto& [iResource, ulLimit] : aLimits) {
      const rlimit limit{static_cast<rlim_t>(ulLimit), static_cast<rlim_t>(ulLimit)};
      if (ulLimit != 0 && ::setrlimit(iResource, &limit) != 0) {
        ::_exit(126);
      }
    }
    if (options.uUmask) {
      ::umask(static_cast<mode_t>(*options.uUmask));
    }
    for (const int iSignal : vecSignals) {
      ::signal(iSignal, iSignal == options.iIgnoredSignal ? SIG_IGN : SIG_DFL);
    }
    // Signals that dump core leave no file in the tool's directory.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (options.uUser && (::setgroups(vecGroups.size(), vecGroups.data()) != 0 || ::setgid(*options.uUser) != 0 ||
                          ::setuid(*options.uUser) != 0)) {
      ::_exit(126);
    }
    sigset_t setNone;
    sigemptyset(&setNone);
    ::sigprocmask(SIG_SETMASK, &setNone, nullptr);
    // The alarm outlives exec.
    ::alarm(options.uSeconds);
    ::execve(argv.data()[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (fdWrite >= 0) {
    ::close(fdWrite);
  }
  if (child.pid < 0) {
    ADD_FAILURE() << "fork failed, errno " << errno;
  }
  return child;
}

// Whether the child has ended, leaving it to be waited for.
inline bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

// Waits for the tool that startTool started and collects what it gave.
inline RunResult finishTool(const ToolDir& dir, const ToolChild& child) {
  RunResult result;
  if (child.fdRead >= 0) {
    // Read while the child writes, until it is gone: then a pipe gives end
    // of file and a pseudo-terminal fails.
    char aBuffer[4096];
    for (;;) {
      const ssize_t lRead = ::read(child.fdRead, aBuffer, sizeof aBuffer);
      if (lRead > 0) {
        result.strOut.append(aBuffer, static_cast<std::size_t>(lRead));
      } else if (lRead == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(child.fdRead);
  }
  if (child.pid < 0) {
    return result;
  }
  int iWait = 0;
  rusage usage{};
  while (::wait4(child.pid, &iWait, 0, &usage) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "wait4 failed, errno " << errno;
      return result;
    }
  }
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  result.dCpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (WIFEXITED(iWait)) {
    result.fExited = true;
    result.iStatus = WEXITSTATUS(iWait);
  } else if (WIFSIGNALED(iWait)) {
    result.iSignal = WTERMSIG(iWait);
  }
  if (child.strOutPath) {
    result.strOut = readFileIfAny(*child.strOutPath).value_or("");
  }
  result.strErr = readFileIfAny(dir.root() / "stderr").value_or("");
  return result;
}

// Runs the tool as startTool does and waits for it.
inline RunResult runTool(const ToolDir& dir, const std::vector<std::string>& vecArgs,
                         const RunOptions& options = {}) {
  return finishTool(dir, startTool(dir, vecArgs, options));
}
#endif

inline std::vector<std::string> sortedNames(std::vector<std::string> vecNames) {
  std::sort(vecNames.begin(), vecNames.end());
  return vecNames;
}

// The names in the tool's working directory, sorted.
inline std::vector<std::string> filesIn(const ToolDir& dir) {
  std::vector<std::string> vecNames;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir.cwd())) {
    vecNames.push_back(entry.path().filename().string());
  }
  return sortedNames(std::move(vecNames));
}

// ---------------------------------------------------------------------------
// Fixtures of the runs that replace kz.ndx
// ---------------------------------------------------------------------------

// Far beyond what any of these runs takes: only a hang comes near it.
constexpr unsigned kHangSeconds = 900;

inline const std::string kOldIndex = indexFile({record("old", "oldbook")});

inline RunOptions limited() {
  RunOptions options;
  options.uSeconds = kHangSeconds;
  return options;
}

// ulItems items "k<number> x <book>" in ascending keyword order, and their
// records.
struct Items {
  std::string strText;
  std::vector<std::string> vecRecords;
};

inline Items itemsOf(unsigned ulItems, const std::string& strBook) {
  Items items;
  char aKey[32];
  for (unsigned i = 0; i < ulItems; ++i) {
    std::snprintf(aKey, sizeof aKey, "k%07u", i);
    items.strText.append("(").append(aKey).append(" x ").append(strBook).append(")\n");
    items.vecRecords.push_back(record(aKey, strBook));
  }
  return items;
}

inline std::string writtenIndex(const Items& items) { return indexFile(items.vecRecords); }

// A failed run leaves kz.ndx as it was, or absent, and no file of its own
// beside the inputs.
inline void expectIndexKept(const ToolDir& dir, const std::optional<std::string>& oldIndex,
                            std::vector<std::string> vecInputs) {
  EXPECT_EQ(readFileIfAny(dir / "kz.ndx"), oldIndex);
  if (oldIndex) {
    vecInputs.push_back("kz.ndx");
  }
  EXPECT_EQ(filesIn(dir), sortedNames(std::move(vecInputs)));
}

// ---------------------------------------------------------------------------
// Comparison and failure reports
// ---------------------------------------------------------------------------

// Equal bytes, or the first difference with some context.
inline testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected) {
  const std::string strDifference = firstDifference(actual, expected);
  return strDifference.empty() ? testing::AssertionSuccess() : testing::AssertionFailure() << strDifference;
}

// The 1-based number of the one line of the driver source that raises a
// failure and holds every fragment.
inline unsigned raiseLine(std::initializer_list<std::string_view> fragments) {
  std::ifstream ifs(KORVEL_DRIVER_SOURCE);
  EXPECT_TRUE(ifs.good()) << "cannot read " << KORVEL_DRIVER_SOURCE;
  std::vector<unsigned> vecHits;
  std::string strLine;
  for (unsigned ulLine = 1; std::getline(ifs, strLine); ++ulLine) {
    const bool fAll = std::all_of(fragments.begin(), fragments.end(),
                                  [&](std::string_view fragment) { return strLine.find(fragment) != std::string::npos; });
    if (fAll && strLine.find("KZ_FAILURE(") != std::string::npos) {
      vecHits.push_back(ulLine);
    }
  }
  std::string strFragments;
  for (std::string_view fragment : fragments) {
    strFragments.append(" \"").append(fragment).append("\"");
  }
  EXPECT_EQ(vecHits.size(), 1U) << "raise lines with" << strFragments;
  return vecHits.size() == 1 ? vecHits.front() : 0;
}

inline std::string cantOpenOutputReport() {
  return failureReport(raiseLine({"Ausgabedatei", "ffnet"}),
                       "Ausgabedatei \"kz.ndx\" konnte nicht ge\x94"
                       "ffnet werden");
}

inline std::string cantWriteOutputReport() {
  return failureReport(raiseLine({"Ausgabedatei", "geschrieben"}),
                       "Ausgabedatei \"kz.ndx\" konnte nicht geschrieben werden");
}

inline std::string cantOpenInputReport(const std::string& strName) {
  return failureReport(raiseLine({"Indexdatei", "ffnet"}), cantOpenInputText(strName));
}

inline std::string cantReadInputReport(const std::string& strName) {
  return failureReport(raiseLine({"Indexdatei", "gelesen"}), cantReadInputText(strName));
}

inline std::string outOfMemoryReport() {
  return failureReport(raiseLine({"Nicht genug Speicher"}), "Nicht genug Speicher");
}

// Ended by exit with the status, not by a signal.
inline void expectExit(const RunResult& result, int iStatus) {
  EXPECT_TRUE(result.fExited) << "killed by signal " << result.iSignal;
  EXPECT_EQ(result.iSignal, 0);
  EXPECT_EQ(result.iStatus, iStatus);
}

// Exit status, exact console bytes, and nothing on stderr.
inline void expectRun(const RunResult& result, int iStatus, std::string_view console) {
  expectExit(result, iStatus);
  EXPECT_TRUE(sameBytes(result.strOut, onConsole(console)));
  EXPECT_EQ(result.strErr, "");
}

// The line on standard error that gives the system's reason for a failure:
// the file and the reason.
inline std::string causeLine(const std::string& strFile, int iErrno) {
  return "KorvelPrepare: " + strFile + ": " + std::strerror(iErrno) + "\n";
}

// A failed run: exit status 255, exact console bytes, and on standard error
// the system's reason, iErrno, for what happened to strFile. Windows words
// the reasons of its own calls itself: there the line names the file.
inline void expectFailedRun(const RunResult& result, std::string_view console, const std::string& strFile,
                            int iErrno) {
  expectExit(result, 255);
  EXPECT_TRUE(sameBytes(result.strOut, onConsole(console)));
#ifdef _WIN32
  static_cast<void>(iErrno);
  EXPECT_TRUE(result.strErr.starts_with("KorvelPrepare: " + strFile + ": ") && result.strErr.ends_with("\n") &&
              std::count(result.strErr.begin(), result.strErr.end(), '\n') == 1)
      << result.strErr;
#else
  EXPECT_EQ(result.strErr, causeLine(strFile, iErrno));
#endif
}
