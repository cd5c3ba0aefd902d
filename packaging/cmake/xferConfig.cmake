# find_package(xfer) for the Xfer SDK: the imported target xfer::xfer, for
# the architecture of the project that asks (x86 or x64).
#
#   find_package(xfer 1.0 REQUIRED)
#   target_link_libraries(app PRIVATE xfer::xfer)
#
# A MinGW toolchain links the MinGW import library libxfer.dll.a, MSVC and
# clang-cl the MSVC one, xfer.lib. xfer.dll must sit beside the program (or on
# its DLL search path) when it runs; $<TARGET_FILE:xfer::xfer> names it.
get_filename_component(_xfer_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_xfer_arch x64)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_xfer_arch x86)
else()
  set(xfer_FOUND FALSE)
  set(xfer_NOT_FOUND_MESSAGE "xfer: enable a C or C++ language first; the architecture is not known yet")
  return()
endif()

if(MSVC)
  set(_xfer_implib "${_xfer_root}/${_xfer_arch}/lib/xfer.lib")
else()
  set(_xfer_implib "${_xfer_root}/${_xfer_arch}/lib/libxfer.dll.a")
endif()
set(_xfer_dll "${_xfer_root}/${_xfer_arch}/bin/xfer.dll")

if(NOT EXISTS "${_xfer_dll}" OR NOT EXISTS "${_xfer_implib}")
  set(xfer_FOUND FALSE)
  set(xfer_NOT_FOUND_MESSAGE "xfer: this SDK holds no ${_xfer_arch} build (${_xfer_implib})")
  return()
endif()

if(NOT TARGET xfer::xfer)
  add_library(xfer::xfer SHARED IMPORTED)
  set_target_properties(xfer::xfer PROPERTIES
    IMPORTED_LOCATION "${_xfer_dll}"
    IMPORTED_IMPLIB "${_xfer_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_xfer_root}/include")
endif()

set(xfer_ARCH ${_xfer_arch})
set(xfer_DLL "${_xfer_dll}")
unset(_xfer_root)
unset(_xfer_arch)
unset(_xfer_implib)
unset(_xfer_dll)
