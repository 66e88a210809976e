#include <fcntl.h>
#include <io.h>

#include "StandardStreams.hpp"

namespace {

// A stream the process was started without has no handle; the null device
// is put under its number.
bool holdIfClosed(int iFd) {
  if (_get_osfhandle(iFd) >= 0) {
    return false;
  }
  const int iFdNull = _open("NUL", _O_RDWR | _O_BINARY);
  if (iFdNull >= 0 && iFdNull != iFd) {
    _dup2(iFdNull, iFd);
    _close(iFdNull);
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
