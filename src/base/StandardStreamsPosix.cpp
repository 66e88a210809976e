#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "StandardStreams.hpp"

namespace {

// Descriptors are numbered lowest free first, and the lower standard ones
// are open by the time a higher one is looked at, so /dev/null opened for a
// closed one takes exactly its number.
bool holdIfClosed(int iFd) {
  if (::fcntl(iFd, F_GETFD) != -1 || errno != EBADF) {
    return false;
  }
  const int iFdNull = ::open("/dev/null", O_RDWR);
  if (iFdNull != iFd && iFdNull >= 0) {
    ::close(iFdNull);
  }
  return true;
}

}  // namespace

ClosedStreams holdStandardStreams() {
  ClosedStreams closed;
  closed.fInput = holdIfClosed(STDIN_FILENO);
  closed.fOutput = holdIfClosed(STDOUT_FILENO);
  closed.fError = holdIfClosed(STDERR_FILENO);
  return closed;
}
