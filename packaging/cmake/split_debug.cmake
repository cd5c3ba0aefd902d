# Run at install time (see sdk_install.cmake), with XFER_OBJCOPY and
# XFER_ARCH set: moves the debug information of the installed binaries of
# XFER_ARCH into debug/XFER_ARCH/NAME.debug and leaves a debug link (the
# file's name and CRC) in each binary.
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${_root}/debug/${XFER_ARCH}")
foreach(_name xfer.dll xfercfg.exe xferget.exe)
  set(_binary "${_root}/${XFER_ARCH}/bin/${_name}")
  set(_debug "${_root}/debug/${XFER_ARCH}/${_name}.debug")
  message(STATUS "Splitting debug information: ${_debug}")
  execute_process(COMMAND "${XFER_OBJCOPY}" --only-keep-debug "${_binary}" "${_debug}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${XFER_OBJCOPY}" --strip-all "--add-gnu-debuglink=${_debug}" "${_binary}"
    COMMAND_ERROR_IS_FATAL ANY)
  # Data for a debugger, not a program to run.
  file(CHMOD "${_debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
