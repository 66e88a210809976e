#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "MappingFaults.hpp"

namespace {

// The handler reads these; watch() sets them before any byte is read.
char aszMessage[4200];
std::size_t ulMessage = 0;
const char* volatile pBegin = nullptr;
const char* volatile pEnd = nullptr;

constexpr int kError = 2;

extern "C" void onFault(int iSignal, siginfo_t* pInfo, void*) {
  const char* pAddress = static_cast<const char*>(pInfo->si_addr);
  if (pAddress >= pBegin && pAddress < pEnd) {
    // Only what is safe in a signal handler: output still buffered is lost.
    ssize_t lWritten = ::write(STDERR_FILENO, aszMessage, ulMessage);
    static_cast<void>(lWritten);
    ::_exit(kError);
  }
  // Not the file's: the fault ends the process as it would have.
  ::signal(iSignal, SIG_DFL);
}

}  // namespace

namespace mappingFaults {

void catchFaults() {
  struct sigaction action {};
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

void watch(const std::string& strPath, std::string_view istrBytes) {
  const std::string strMessage = "KorvelIndex: " + strPath + ": the file changed while it was read\n";
  ulMessage = std::min(strMessage.size(), sizeof aszMessage);
  std::memcpy(aszMessage, strMessage.data(), ulMessage);
  pBegin = istrBytes.data();
  pEnd = istrBytes.data() + istrBytes.size();
}

}  // namespace mappingFaults
