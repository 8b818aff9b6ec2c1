# Files installed compressed, as Debian's policy wants man pages and the
# changelog: gzip -9n, so that the same input gives the same bytes.
find_program(TERRAVOX_GZIP gzip REQUIRED)

# Installs `input` as `name`.gz into `destination`, compressed at build time.
function(terravox_install_gzipped input name destination)
    get_filename_component(source ${input} ABSOLUTE)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gzipped
        COMMAND ${TERRAVOX_GZIP} -9nc ${source} > ${output}
        DEPENDS ${source}
        VERBATIM)
    string(MAKE_C_IDENTIFIER "gzip_${name}" target)
    add_custom_target(${target} ALL DEPENDS ${output})
    install(FILES ${output} DESTINATION ${destination})
endfunction()
