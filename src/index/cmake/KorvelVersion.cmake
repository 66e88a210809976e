# The project's version and licence, read before project() by both builds
# that can hold the reader library: the whole project and the library's
# folder on its own. The library's soname, headers, CMake package and
# pkg-config file carry this version.
set(KORVEL_VERSION 1.0.0)
# Licence of everything built and installed; see LICENSE.
set(KORVEL_LICENSE MIT)
