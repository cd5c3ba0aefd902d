# CPack's settings for the SDK zip, read by packaging/package.sh as
#
#   XFER_SDK_DIR=FOLDER cpack --config sdk_cpack.cmake -D CPACK_PACKAGE_DIRECTORY=DIR
#
# FOLDER is the SDK as installed from both build trees (cmake --install
# TREE --component sdk), checked and with its SHA256SUMS. The zip holds it
# under one top folder named like the zip: xfer-VERSION-sdk/.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../../VERSION" _xfer_version LIMIT_COUNT 1)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME xfer)
set(CPACK_PACKAGE_VENDOR "the Xfer developers")
set(CPACK_PACKAGE_VERSION ${_xfer_version})
set(CPACK_PACKAGE_DESCRIPTION "Xfer SDK: xfer.dll for 32- and 64-bit Windows, its header, import libraries, CMake package and tools")
set(CPACK_PACKAGE_FILE_NAME xfer-${_xfer_version}-sdk)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "$ENV{XFER_SDK_DIR};.")
