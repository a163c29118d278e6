# RE2 as a static, position-independent library built from Debian's source package of the
# installed version, for the self-contained release library.
include(ExternalProject)

set(TESSARYN_RE2_ROOT ${CMAKE_BINARY_DIR}/re2)
execute_process(
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/fetch-re2-source ${TESSARYN_RE2_ROOT}
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "could not fetch the RE2 source package (scripts/fetch-re2-source)")
endif()

set(TESSARYN_RE2_INSTALL ${TESSARYN_RE2_ROOT}/install)
ExternalProject_Add(re2_pic
  SOURCE_DIR ${TESSARYN_RE2_ROOT}/source/re2
  BINARY_DIR ${TESSARYN_RE2_ROOT}/build
  INSTALL_DIR ${TESSARYN_RE2_INSTALL}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DCMAKE_CXX_VISIBILITY_PRESET=hidden
    -DCMAKE_VISIBILITY_INLINES_HIDDEN=ON
    -DBUILD_SHARED_LIBS=OFF
    -DRE2_BUILD_TESTING=OFF
    -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
  BUILD_BYPRODUCTS ${TESSARYN_RE2_INSTALL}/lib/libre2.a)

file(MAKE_DIRECTORY ${TESSARYN_RE2_INSTALL}/include)
add_library(tessaryn_re2_static STATIC IMPORTED GLOBAL)
set_target_properties(tessaryn_re2_static PROPERTIES
  IMPORTED_LOCATION ${TESSARYN_RE2_INSTALL}/lib/libre2.a
  INTERFACE_INCLUDE_DIRECTORIES ${TESSARYN_RE2_INSTALL}/include)
add_dependencies(tessaryn_re2_static re2_pic)
find_package(Threads REQUIRED)
target_link_libraries(tessaryn_re2 INTERFACE tessaryn_re2_static Threads::Threads)
