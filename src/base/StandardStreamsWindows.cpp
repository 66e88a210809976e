#include <fcntl.h>
#include <io.h>

#include "StandardStreams.hpp"

namespace {

// A stream the process was started without has no handle; the null device
// is put under its number.
bool holdIfClosed(int fd) {
  if (_get_osfhandle(fd) >= 0) {
    return false;
  }
  const int fdNull = _open("NUL", _O_RDWR | _O_BINARY);
  if (fdNull >= 0 && fdNull != fd) {
    _dup2(fdNull, fd);
    _close(fdNull);
  }
  return true;
}

}  // namespace

ClosedStreams holdStandardStreams() {
  ClosedStreams closed;
  closed.fInput = holdIfClosed(0);
  closed.fOutput = holdIfClosed(1);
  closed.fError = holdIfClosed(2);
  return closed;
}
