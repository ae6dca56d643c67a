# add_layer_include_check(<target> <layer> FILES <file>... ALLOWED <layer>...)
# checks, each time one of FILES changes and before <target> is built, that
# they include only headers of the layers ALLOWED (check_layer_includes.cmake
# names those of the layers: install's own, "install" for the install's
# top, window and app), so that the build keeps the layers one-way.
set(LAYER_INCLUDE_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_layer_includes.cmake
    CACHE INTERNAL "The script add_layer_include_check runs")
function(add_layer_include_check target layer)
  cmake_parse_arguments(CHECK "" "" "FILES;ALLOWED" ${ARGN})
  # Lists go to the script joined by '|': a ';' would split the command's
  # arguments.
  string(REPLACE ";" "|" allowed_arg "${CHECK_ALLOWED}")
  string(REPLACE ";" "|" files_arg "${CHECK_FILES}")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.includes-checked")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} "-DLAYER=${layer}" "-DALLOWED=${allowed_arg}"
            "-DFILES=${files_arg}" "-DSTAMP=${stamp}" -P ${LAYER_INCLUDE_CHECK}
    DEPENDS ${CHECK_FILES} ${LAYER_INCLUDE_CHECK}
    COMMENT "Checking that the ${layer} layer includes only the layers it uses"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
