#include <windows.h>

#include <cstring>

#include "Interrupts.hpp"

namespace {

// The console's control handler runs on a thread of its own; the lock keeps
// it from acting while a file is created, renamed or registered.
SRWLOCK lock = SRWLOCK_INIT;
char aszPath[MAX_PATH * 4];
bool fRegistered = false;
bool fHandlerSet = false;

BOOL WINAPI onInterrupt(DWORD /*ulEvent*/) {
  AcquireSRWLockExclusive(&lock);
  if (fRegistered) {
    // Opened shared for deleting, the file goes with its last handle, at
    // the latest when the process ends.
    DeleteFileA(aszPath);
  }
  ReleaseSRWLockExclusive(&lock);
  // Not handled: the system's default handler ends the process.
  return FALSE;
}

}  // namespace

namespace interrupts {

bool removeOnInterrupt(const char* pszPath) {
  if (std::strlen(pszPath) >= sizeof aszPath) {
    return false;
  }
  std::strcpy(aszPath, pszPath);
  fRegistered = true;
  if (!fHandlerSet) {
    fHandlerSet = SetConsoleCtrlHandler(onInterrupt, TRUE) != 0;
  }
  return true;
}

void removeNothingOnInterrupt() { fRegistered = false; }

Hold::Hold() { AcquireSRWLockExclusive(&lock); }

Hold::~Hold() { ReleaseSRWLockExclusive(&lock); }

// Windows has no limit that ends a process for the size of a file it writes.
void ignoreFileSizeLimit() {}

}  // namespace interrupts
