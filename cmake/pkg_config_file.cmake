# Writes tessaryn_c.pc for the prefix being installed into (called from an install script, where
# CMAKE_INSTALL_PREFIX is the prefix of this installation).
function(tessaryn_write_pc template output)
  set(TESSARYN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${TESSARYN_PC_${kind}}")
      set(TESSARYN_PC_FULL_${kind} "${TESSARYN_PC_${kind}}")
    else()
      set(TESSARYN_PC_FULL_${kind} "\${prefix}/${TESSARYN_PC_${kind}}")
    endif()
  endforeach()
  configure_file("${template}" "${output}" @ONLY)
endfunction()
