/*
 * Puts the descriptor beneath stdout into binary mode, ending line-feed translation.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "OutputBytes.hpp"

namespace outputBytes {

void keepStandardOutputBytes() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace outputBytes
