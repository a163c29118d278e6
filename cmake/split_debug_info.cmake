# The library's debug information, kept apart from the library that ships.
#
# The library's own code is compiled with -g (which adds sections, not code). After each link the
# debug sections move into libtessaryn_c.so.<version>.debug beside the library, the library is
# stripped and points at that file by name (.gnu_debuglink) and by build id, and a copy under
# debug/.build-id/xx/yyyy.debug is what gets installed: the place debuggers and addr2line look in.
foreach(layer ${TESSARYN_LAYERS})
  target_compile_options(tessaryn_${layer} PRIVATE -g)
endforeach()
target_compile_options(tessaryn_c PRIVATE -g)

if(NOT CMAKE_OBJCOPY OR NOT CMAKE_READELF)
  message(FATAL_ERROR "TESSARYN_SPLIT_DEBUG_INFO needs objcopy and readelf (binutils)")
endif()
add_custom_command(TARGET tessaryn_c POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:tessaryn_c> -DOBJCOPY=${CMAKE_OBJCOPY}
          -DREADELF=${CMAKE_READELF} -DBUILD_ID_ROOT=${CMAKE_BINARY_DIR}/debug
          -P ${CMAKE_SOURCE_DIR}/cmake/split_debug_info_step.cmake
  VERBATIM)

install(DIRECTORY ${CMAKE_BINARY_DIR}/debug/
        DESTINATION lib/debug
        COMPONENT debug)
