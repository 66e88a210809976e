// The Windows side of runTool (ToolRun.hpp): the tool starts through
// CreateProcess, its console streams go to files, and its exit code is the
// status. Limits, locales, pipes and terminals are set up on POSIX systems only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace toolrun {

// One argument as the C runtime splits the command line back into argv.
inline std::string quoteArgument(const std::string& strArg) {
  // Backslashes alone need no quotes, as they are literal unless a quote follows. An empty
  // argument does need them, or it would vanish from argv and shift the ones after it.
  if (!strArg.empty() && strArg.find_first_of(" \t\"") == std::string::npos) {
    return strArg;
  }
  std::string str = "\"";
  std::size_t ulBackslashes = 0;
  for (const char ch : strArg) {
    if (ch == '\\') {
      ++ulBackslashes;
      continue;
    }
    // Backslashes are held back until the next character shows what they mean. Before a quote each
    // is doubled and one more escapes the quote, so a\"b, with a run of 1, gets 2 * 1 + 1 = 3
    // backslashes. Before other characters the run is copied as it was.
    str.append(ch == '"' ? 2 * ulBackslashes + 1 : ulBackslashes, '\\');
    str += ch;
    ulBackslashes = 0;
  }
  str.append(2 * ulBackslashes, '\\');
  return str + "\"";
}

// The TRUE in the attributes lets the child inherit the handle. Failure gives
// INVALID_HANDLE_VALUE, not null, and the caller closes the handle.
inline HANDLE inheritableFile(const std::string& strPath, DWORD dwAccess, DWORD dwDisposition) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  return CreateFileA(strPath.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, dwDisposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// This process's environment without KORVEL_TRACE, plus the one given, as
// the block CreateProcess takes.
inline std::string environmentBlock(const std::optional<std::string>& strTrace) {
  std::vector<std::string> vecVars;
  char* pBlock = GetEnvironmentStringsA();
  // The block is a row of null-terminated strings ended by an empty one, so each step skips a
  // string and its terminator.
  for (const char* p = pBlock; *p != '\0'; p += std::strlen(p) + 1) {
    if (!std::string_view(p).starts_with("KORVEL_TRACE=")) {
      vecVars.emplace_back(p);
    }
  }
  FreeEnvironmentStringsA(pBlock);
  if (strTrace) {
    vecVars.push_back("KORVEL_TRACE=" + *strTrace);
  }
  std::string str;
  for (const std::string& strVar : vecVars) {
    str.append(strVar).push_back('\0');
  }
  // This extra null is the empty string that ends the block.
  str.push_back('\0');
  return str;
}

inline double seconds(const FILETIME& time) {
  // FILETIME counts units of 100 ns in two 32-bit halves, so 10,000,000 units make 1 second.
  return static_cast<double>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime) / 1e7;
}

}  // namespace toolrun

inline RunResult runTool(const ToolDir& dir, const std::vector<std::string>& vecArgs,
                         const RunOptions& options = {}) {
  RunResult result;
  if (options.ulAddressSpace != 0 || options.ulOpenFiles != 0 || options.ulFileSize != 0 || options.uSeconds != 0 ||
      options.strLocale || options.eOutput != RunOptions::Output::file || options.uUmask || options.fCloseStdin ||
      options.fCloseStdout || options.fErrorToClosedPipe || options.fErrorWithOutput || options.iIgnoredSignal != 0) {
    ADD_FAILURE() << "limits, locales, pipes, terminals, closed streams and signals are set up on POSIX systems only";
    return result;
  }
  const std::string strOutPath = options.strStdout.value_or((dir.root() / "stdout").string());
  const std::string strErrPath = (dir.root() / "stderr").string();
  // Not const, because CreateProcessA takes a writable command line. With no application name
  // passed, it finds the program in the first token, which is why that is quoted too.
  std::string strCommandLine = toolrun::quoteArgument(KORVEL_PREPARE_BIN);
  for (const std::string& strArg : vecArgs) {
    strCommandLine.append(" ").append(toolrun::quoteArgument(strArg));
  }
  std::string strEnvironment = toolrun::environmentBlock(options.strTrace);

  // Reading from NUL gives end of file at once, so the tool can't wait for input.
  const HANDLE hIn = toolrun::inheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE hOut = toolrun::inheritableFile(strOutPath, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE hErr = toolrun::inheritableFile(strErrPath, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = hIn;
  startup.hStdOutput = hOut;
  startup.hStdError = hErr;
  PROCESS_INFORMATION process{};
  // The && chain starts the process only when all three files opened. The process handles are
  // therefore valid only if this is true.
  const bool fStarted = hIn != INVALID_HANDLE_VALUE && hOut != INVALID_HANDLE_VALUE &&
                        hErr != INVALID_HANDLE_VALUE &&
                        CreateProcessA(nullptr, strCommandLine.data(), nullptr, nullptr, TRUE, 0,
                                       strEnvironment.data(), (options.pathCwd.empty() ? dir.cwd() : options.pathCwd).string().c_str(),
                                       &startup, &process);
  // The child has its own inherited copies by now, so these are closed whether or not the start
  // succeeded.
  for (const HANDLE h : {hIn, hOut, hErr}) {
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    }
  }
  if (!fStarted) {
    ADD_FAILURE() << "cannot start " << strCommandLine << ", error " << GetLastError();
    return result;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD dwExit = 0;
  // Exit code and times are read after the wait, when they are final, and before the process
  // handle is closed.
  GetExitCodeProcess(process.hProcess, &dwExit);
  FILETIME created{}, exited{}, kernel{}, user{};
  if (GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user)) {
    result.dCpuSeconds = toolrun::seconds(kernel) + toolrun::seconds(user);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The status a shell shows: exit(-1) leaves 0xFFFFFFFF, that is 255.
  result.fExited = true;
  result.iStatus = static_cast<int>(dwExit & 0xFF);
  // With a file named by the caller, the output stays there and strOut is left as it was.
  if (!options.strStdout) {
    result.strOut = readFileIfAny(strOutPath).value_or("");
  }
  result.strErr = readFileIfAny(strErrPath).value_or("");
  return result;
}
