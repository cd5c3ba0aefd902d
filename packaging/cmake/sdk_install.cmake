# The SDK's share of this tree, as `cmake --install TREE --component sdk`
# lays it out (packaging/package.sh installs both trees into one folder):
#
#   ARCH/bin/    xfer.dll, xfercfg.exe, xferget.exe (stripped, each with a
#                debug link to debug/ARCH/NAME.debug)
#   ARCH/lib/    libxfer.dll.a (MinGW), xfer.lib (MSVC), xfer.def
#   debug/ARCH/  the debug information split off the binaries
#   include/, lib/cmake/xfer/, cmake/, examples/, README.md, LICENSE
#
# ARCH is x86 or x64, so the two trees share one prefix without clashes.
include(CMakePackageConfigHelpers)

# The MSVC import library. On x86, -k makes each decorated name import the
# plain export (name type "undecorate"), as MSVC's lib.exe does.
find_program(XFER_LLVM_DLLTOOL llvm-dlltool)
if(XFER_LLVM_DLLTOOL)
  if(XFER_ARCH STREQUAL "x64")
    set(_xfer_msvc_args -m i386:x86-64)
  else()
    set(_xfer_msvc_args -m i386 -k)
  endif()
  set(XFER_MSVC_IMPLIB ${CMAKE_BINARY_DIR}/lib/xfer.lib)
  add_custom_command(OUTPUT ${XFER_MSVC_IMPLIB}
    COMMAND ${XFER_LLVM_DLLTOOL} ${_xfer_msvc_args} -d ${XFER_DEF} -D xfer.dll -l ${XFER_MSVC_IMPLIB}
    DEPENDS ${XFER_DEF} VERBATIM)
  add_custom_target(xfer_msvc_implib ALL DEPENDS ${XFER_MSVC_IMPLIB})
  install(FILES ${XFER_MSVC_IMPLIB} DESTINATION ${XFER_ARCH}/lib COMPONENT sdk)
else()
  message(STATUS "llvm-dlltool not found: the SDK will lack xfer.lib (Debian package llvm)")
endif()

install(TARGETS xfer EXPORT xfer-targets
  RUNTIME DESTINATION ${XFER_ARCH}/bin COMPONENT sdk
  ARCHIVE DESTINATION ${XFER_ARCH}/lib COMPONENT sdk
  INCLUDES DESTINATION include)
install(TARGETS xfercfg xferget RUNTIME DESTINATION ${XFER_ARCH}/bin COMPONENT sdk)
install(FILES ${XFER_DEF} DESTINATION ${XFER_ARCH}/lib COMPONENT sdk)

# Debug information goes to separate files, which a debugger finds through
# the link each binary keeps; the shipped binaries stay small.
install(CODE "
  set(XFER_OBJCOPY \"${CMAKE_OBJCOPY}\")
  set(XFER_ARCH ${XFER_ARCH})
  include(\"${CMAKE_CURRENT_LIST_DIR}/split_debug.cmake\")
" COMPONENT sdk)

# find_package(xfer): one targets file per architecture; xferConfig.cmake
# loads the one of the asking project's pointer size.
install(EXPORT xfer-targets NAMESPACE xfer:: DESTINATION lib/cmake/xfer
  FILE xfer-${XFER_ARCH}-targets.cmake COMPONENT sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/xferConfig.cmake.in
  ${CMAKE_BINARY_DIR}/sdk/xferConfig.cmake INSTALL_DESTINATION lib/cmake/xfer)
# The package holds both architectures: the pointer size is checked by
# xferConfig.cmake, with a plain message, not by the version file.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/xferConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/sdk/xferConfig.cmake ${CMAKE_BINARY_DIR}/sdk/xferConfigVersion.cmake
  DESTINATION lib/cmake/xfer COMPONENT sdk)

install(FILES ${CMAKE_SOURCE_DIR}/include/xfer.h DESTINATION include COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/i686-w64-mingw32.cmake ${CMAKE_SOURCE_DIR}/cmake/x86_64-w64-mingw32.cmake
  DESTINATION cmake COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/examples/host/host.c ${CMAKE_SOURCE_DIR}/examples/host/CMakeLists.txt
  DESTINATION examples/host COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/examples/version_check.c ${CMAKE_SOURCE_DIR}/examples/connection.reg
  DESTINATION examples COMPONENT sdk)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README-sdk.md DESTINATION . RENAME README.md COMPONENT sdk)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT sdk)
