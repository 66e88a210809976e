#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "Interrupts.hpp"

namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The handler reads these; they change only while the signals are blocked.
char aszPath[4096];
volatile sig_atomic_t fRegistered = 0;
std::array<struct sigaction, kSignals.size()> aOldActions;
sigset_t setBefore;

extern "C" void onInterrupt(int iSignal) {
  if (fRegistered != 0) {
    ::unlink(aszPath);
  }
  // Blocked while the handler runs, the signal raised again ends the process
  // by its default action as soon as the handler returns.
  ::signal(iSignal, SIG_DFL);
  ::raise(iSignal);
}

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int iSignal : kSignals) {
    sigaddset(&set, iSignal);
  }
  return set;
}

}  // namespace

namespace interrupts {

bool removeOnInterrupt(const char* pszPath) {
  if (std::strlen(pszPath) >= sizeof aszPath) {
    return false;
  }
  std::strcpy(aszPath, pszPath);
  if (fRegistered == 0) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], nullptr, &aOldActions[i]);
      if (aOldActions[i].sa_handler != SIG_IGN) {
        ::sigaction(kSignals[i], &action, nullptr);
      }
    }
    fRegistered = 1;
  }
  return true;
}

void removeNothingOnInterrupt() {
  if (fRegistered != 0) {
    fRegistered = 0;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      ::sigaction(kSignals[i], &aOldActions[i], nullptr);
    }
  }
}

Hold::Hold() {
  const sigset_t set = interruptSet();
  ::sigprocmask(SIG_BLOCK, &set, &setBefore);
}

Hold::~Hold() { ::sigprocmask(SIG_SETMASK, &setBefore, nullptr); }

void ignoreFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace interrupts
