#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "Interrupts.hpp"

namespace {

// Every signal whose default action ends the process, besides the real-time
// ones: sent from outside (a request to end, a hang-up, a CPU time limit, a
// timer, a user's signal) or raised by the process itself, each ends it
// without its temporary file.
constexpr int kSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The handler reads these; they change only while the signals are blocked.
char aszPath[4096];
volatile sig_atomic_t iRegistered = 0;
std::array<struct sigaction, NSIG> aOldActions;
sigset_t setBefore;

template <class Action>
void forEachSignal(Action action) {
  for (const int iSignal : kSignals) {
    action(iSignal);
  }
  for (int iSignal = SIGRTMIN; iSignal <= SIGRTMAX; ++iSignal) {
    action(iSignal);
  }
}

extern "C" void onInterrupt(int iSignal) {
  if (iRegistered != 0) {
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
  forEachSignal([&](int iSignal) { sigaddset(&set, iSignal); });
  return set;
}

}  // namespace

namespace interrupts {

bool removeOnInterrupt(const char* pszPath) {
  if (std::strlen(pszPath) >= sizeof aszPath) {
    return false;
  }
  std::strcpy(aszPath, pszPath);
  if (iRegistered == 0) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // One signal's removal is not cut short by another's.
    action.sa_mask = interruptSet();
    forEachSignal([&](int iSignal) {
      struct sigaction& actionOld = aOldActions[static_cast<std::size_t>(iSignal)];
      ::sigaction(iSignal, nullptr, &actionOld);
      // Only a signal that would end the process is taken over: one that is
      // ignored stays ignored, and one that the host program handles itself
      // (a fuzzer's timer, a sanitizer's fault report) keeps its handler.
      if ((actionOld.sa_flags & SA_SIGINFO) == 0 && actionOld.sa_handler == SIG_DFL) {
        ::sigaction(iSignal, &action, nullptr);
      }
    });
    iRegistered = 1;
  }
  return true;
}

void removeNothingOnInterrupt() {
  if (iRegistered != 0) {
    iRegistered = 0;
    forEachSignal([](int iSignal) { ::sigaction(iSignal, &aOldActions[static_cast<std::size_t>(iSignal)], nullptr); });
  }
}

Hold::Hold() {
  const sigset_t set = interruptSet();
  ::sigprocmask(SIG_BLOCK, &set, &setBefore);
}

Hold::~Hold() { ::sigprocmask(SIG_SETMASK, &setBefore, nullptr); }

void ignoreFileSizeLimit() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace interrupts
