# Run by cmake --install: writes the pkg-config file for the prefix being
# installed under, with absolute paths, as a library in a system prefix has
# them, so that pkg-config leaves out -I/usr/include and the like. With
# KORVEL_PC_RELOCATABLE (cpack's staged tree) the prefix is instead the
# folder the file lies in, up to the prefix, wherever the tree is unpacked.
if(KORVEL_PC_RELOCATABLE)
  if(NOT EXISTS "${KORVEL_PC_FILE}")
    message(FATAL_ERROR "no pkg-config file to make relocatable at ${KORVEL_PC_FILE}")
  endif()
  file(RELATIVE_PATH KORVEL_PC_UP "/prefix/${KORVEL_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" KORVEL_PC_UP "${KORVEL_PC_UP}")
  set(KORVEL_PC_PREFIX "\${pcfiledir}/${KORVEL_PC_UP}")
  set(KORVEL_PC_LIBDIR "\${prefix}/${KORVEL_PC_LIBDIR}")
  set(KORVEL_PC_INCLUDEDIR "\${prefix}/${KORVEL_PC_INCLUDEDIR}")
else()
  cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE KORVEL_PC_PREFIX)
  string(REGEX REPLACE "(.)/$" "\\1" KORVEL_PC_PREFIX "${KORVEL_PC_PREFIX}")
  cmake_path(ABSOLUTE_PATH KORVEL_PC_LIBDIR BASE_DIRECTORY "${KORVEL_PC_PREFIX}" NORMALIZE)
  cmake_path(ABSOLUTE_PATH KORVEL_PC_INCLUDEDIR BASE_DIRECTORY "${KORVEL_PC_PREFIX}" NORMALIZE)
endif()
configure_file("${KORVEL_PC_TEMPLATE}" "${KORVEL_PC_FILE}" @ONLY)
