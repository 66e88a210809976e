# Run by cmake --install: writes the pkg-config file for the prefix being
# installed under, with absolute paths, as a library in a system prefix has
# them, so that pkg-config leaves out -I/usr/include and the like.
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE KORVEL_PC_PREFIX)
string(REGEX REPLACE "(.)/$" "\\1" KORVEL_PC_PREFIX "${KORVEL_PC_PREFIX}")
cmake_path(ABSOLUTE_PATH KORVEL_PC_LIBDIR BASE_DIRECTORY "${KORVEL_PC_PREFIX}" NORMALIZE)
cmake_path(ABSOLUTE_PATH KORVEL_PC_INCLUDEDIR BASE_DIRECTORY "${KORVEL_PC_PREFIX}" NORMALIZE)
configure_file("${KORVEL_PC_TEMPLATE}" "${KORVEL_PC_FILE}" @ONLY)
