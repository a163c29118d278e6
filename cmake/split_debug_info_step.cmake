# Post-link step (cmake -P): LIBRARY is the freshly linked library with its debug sections.
# Leaves LIBRARY stripped with a .gnu_debuglink to LIBRARY.debug, and BUILD_ID_ROOT holding only
# .build-id/<first two hex digits>/<rest>.debug, a hard link to that file.
set(debug_file "${LIBRARY}.debug")
get_filename_component(debug_name "${debug_file}" NAME)
get_filename_component(library_dir "${LIBRARY}" DIRECTORY)

execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections=zlib
                        "${LIBRARY}" "${debug_file}"
                COMMAND_ERROR_IS_FATAL ANY)
# The link is written relative to the library's directory: objcopy looks for the file by name.
execute_process(COMMAND ${OBJCOPY} --strip-unneeded --remove-section=.comment
                        "--add-gnu-debuglink=${debug_name}" "${LIBRARY}"
                WORKING_DIRECTORY "${library_dir}"
                COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${READELF} --notes "${LIBRARY}" OUTPUT_VARIABLE notes
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${LIBRARY} has no build id")
endif()
file(REMOVE_RECURSE "${BUILD_ID_ROOT}")
file(MAKE_DIRECTORY "${BUILD_ID_ROOT}/.build-id/${CMAKE_MATCH_1}")
file(CREATE_LINK "${debug_file}" "${BUILD_ID_ROOT}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug"
     COPY_ON_ERROR)
