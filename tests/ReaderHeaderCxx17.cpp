// Built, not run: the build fails when the installed reader header needs
// more than C++17.
#include "KorvelIndexFile.hpp"  // IWYU pragma: keep
