# The compiler settings of both builds that can hold the reader library, the
# whole project and the library's folder on its own, read after project():
# the reader is then compiled alike in both, and installs the same files.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# Warnings fail the developer presets' builds and CI's, not the build of a
# packager whose newer compiler may warn of more.
option(KORVEL_WERROR "Treat warnings as errors" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
if(KORVEL_WERROR)
  add_compile_options(-Werror)
endif()
if(MINGW)
  # The .exe files run alone: no MinGW runtime DLLs beside them.
  add_link_options(-static)
endif()

# Each platform difference lives in one file of its own, named for its
# platform.
if(EMSCRIPTEN)
  set(KORVEL_PLATFORM Web)
  # WebAssembly's 128-bit instructions, which current engines all run, under
  # the SSE2 names, so that the reader's scans test sixteen bytes at a time
  # there too.
  add_compile_options(-msimd128 -msse2)
elseif(WIN32)
  set(KORVEL_PLATFORM Windows)
else()
  set(KORVEL_PLATFORM Posix)
endif()
