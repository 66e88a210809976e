#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ExitStatus.hpp"
#include "MappingFaults.hpp"

namespace {

// The handler reads these; watchOpening() sets them before any byte is read.
// Addresses are compared as numbers: the range may span every address.
char aMessage[4200];
std::size_t zMessage = 0;
volatile std::uintptr_t uptrBegin = 0;
volatile std::uintptr_t uptrEnd = 0;

extern "C" void onFault(int iSignal, siginfo_t* pInfo, void*) {
  const auto uptrAddress = reinterpret_cast<std::uintptr_t>(pInfo->si_addr);
  if (uptrAddress >= uptrBegin && uptrAddress < uptrEnd) {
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

void watchOpening(const std::string& istrPath) {
  const std::string istrMessage = "KorvelIndex: " + istrPath + ": the file changed while it was read\n";
  zMessage = std::min(istrMessage.size(), sizeof aMessage);
  std::memcpy(aMessage, istrMessage.data(), zMessage);
  uptrBegin = 0;
  uptrEnd = UINTPTR_MAX;
}

void watchBytes(std::string_view istrBytes) {
  uptrBegin = reinterpret_cast<std::uintptr_t>(istrBytes.data());
  uptrEnd = uptrBegin + istrBytes.size();
}

}  // namespace mappingFaults
