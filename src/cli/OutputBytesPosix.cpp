#include "OutputBytes.hpp"

namespace outputBytes {

// POSIX streams have no text mode: bytes are written as they are.
void keepStandardOutputBytes() {}

}  // namespace outputBytes
