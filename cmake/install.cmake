# What `cmake --install` puts under the prefix, and the Debian packages `make package` builds.
#
#   <libdir>/libtessaryn_c.so.1.2.0, .so.1, .so          the library (runtime and development links)
#   <includedir>/tessaryn_c.h                             the interface
#   <datadir>/tessaryn_c/schema/*.fbs                     the batch wire format, for host generators
#   <bindir>/tessaryn                                     the command-line tool (tools/CMakeLists.txt)
#   <libdir>/cmake/tessaryn_c/                            find_package(tessaryn_c CONFIG)
#   <libdir>/pkgconfig/tessaryn_c.pc                      pkg-config --cflags --libs tessaryn_c
#   <docdir>/LICENSE, CHANGELOG.md
#   lib/debug/.build-id/xx/yyyy.debug                     debug information (component "debug")
include(CMakePackageConfigHelpers)

set(TESSARYN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tessaryn_c)

install(TARGETS tessaryn_c EXPORT tessaryn_c_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT main NAMELINK_COMPONENT main)
install(FILES ${CMAKE_SOURCE_DIR}/include/tessaryn_c.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT main)
install(FILES ${TESSARYN_SCHEMAS}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaryn_c/schema COMPONENT main)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT main)

# The tool finds the library next to it in an installed tree, wherever the prefix is.
if(TARGET tessaryn)
  file(RELATIVE_PATH _tessaryn_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(tessaryn PROPERTIES INSTALL_RPATH "$ORIGIN/${_tessaryn_bin_to_lib}")
endif()

# CMake package: an imported target tessaryn_c::tessaryn_c, relocatable with the prefix.
install(EXPORT tessaryn_c_targets NAMESPACE tessaryn_c:: FILE tessaryn_cTargets.cmake
        DESTINATION ${TESSARYN_CMAKE_DIR} COMPONENT main)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/tessaryn_cConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/tessaryn_cConfig.cmake INSTALL_DESTINATION ${TESSARYN_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_DATADIR)
# A later 1.x is compatible with code written for an earlier one; 2.0 is not (new SONAME).
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tessaryn_cConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/tessaryn_cConfig.cmake
              ${CMAKE_BINARY_DIR}/package/tessaryn_cConfigVersion.cmake
        DESTINATION ${TESSARYN_CMAKE_DIR} COMPONENT main)

# pkg-config file, written at install time so that it names the prefix actually installed into
# (`cmake --install --prefix` and CPack's staging both choose it then, not at configure time).
install(CODE "
  set(TESSARYN_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(TESSARYN_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(TESSARYN_PC_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(TESSARYN_PC_VERSION \"${PROJECT_VERSION}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/pkg_config_file.cmake\")
  tessaryn_write_pc(\"${CMAKE_SOURCE_DIR}/cmake/tessaryn_c.pc.in\"
                    \"${CMAKE_BINARY_DIR}/package/tessaryn_c.pc\")
" COMPONENT main)
install(FILES ${CMAKE_BINARY_DIR}/package/tessaryn_c.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT main)

# ---- Debian packages: the library with everything above, and its debug information ----
set(TESSARYN_PACKAGE_MAINTAINER "libtessaryn_c maintainers <maintainers@tessaryn.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libtessaryn-c)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "libtessaryn_c")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stage through DESTDIR, so that install-time code (the pkg-config file) sees the prefix /usr
# rather than the staging directory.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES OFF)  # the release library is stripped already, with its debug link kept
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main)
if(TESSARYN_SPLIT_DEBUG_INFO)
  list(APPEND CPACK_COMPONENTS_ALL debug)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARYN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME libtessaryn-c)
set(CPACK_DEBIAN_MAIN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_MAIN_DESCRIPTION "request-data analysis library for application-security agents
libtessaryn_c evaluates untrusted request data (single values, JSON and URL-encoded bodies,
headers, FlatBuffers batches) against ten detection rules, and checks SQL queries and shell
command lines as they reach a sink, through a plain C interface.

This package holds the shared library (which needs only the C runtime), its header, the batch
schema, CMake and pkg-config files, and the tessaryn command-line tool.")
# Depends computed from the files (libc6 for the library; the tool also needs libstdc++).
set(CPACK_DEBIAN_MAIN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME libtessaryn-c-dbg)
set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS
    "libtessaryn-c (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_DEBUG_DESCRIPTION "debug information for libtessaryn_c
Separate debug information of the shared library of libtessaryn-c, found by build id, so that
debuggers and addr2line name the source lines of the offsets in its stack traces.")
set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
include(CPack)
