#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "ExitStatus.hpp"
#include "MappingFaults.hpp"

namespace {

// The handler reads these; watch() sets them before any byte is read.
char aMessage[4200];
std::size_t zMessage = 0;
const char* volatile pBegin = nullptr;
const char* volatile pEnd = nullptr;

extern "C" void onFault(int iSignal, siginfo_t* pInfo, void*) {
  const char* pAddress = static_cast<const char*>(pInfo->si_addr);
  if (pAddress >= pBegin && pAddress < pEnd) {
    // Only what is safe in a signal handler: output still buffered is lost.
    ssize_t llWritten = ::write(STDERR_FILENO, aMessage, zMessage);
    static_cast<void>(llWritten);
    ::_exit(exitStatus::kError);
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

void watch(const std::string& istrPath, std::string_view istrBytes) {
  const std::string istrMessage = "KorvelIndex: " + istrPath + ": the file changed while it was read\n";
  zMessage = std::min(istrMessage.size(), sizeof aMessage);
  std::memcpy(aMessage, istrMessage.data(), zMessage);
  pBegin = istrBytes.data();
  pEnd = istrBytes.data() + istrBytes.size();
}

}  // namespace mappingFaults
