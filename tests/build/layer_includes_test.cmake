# Plants includes in small source files and runs the build's include check
# (SCRIPT, cmake/check_layer_includes.cmake) on each, as the build does for
# a layer: a back-include fails, naming the file and the header; what the
# layer may use passes. WORK is a folder of its own for the files.
# Run by ctest: cmake -DSCRIPT=... -DWORK=... -P layer_includes_test.cmake
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Each case: the layer|what it may use (joined by '+')|the include|PASS or FAIL
set(cases
  "fs|fs+names+format|install/names/display_name.h|PASS"
  "fs|fs+names+format|install/commit/staged_install.h|FAIL"
  "fs|fs+names+format|install/install_ambience.h|FAIL"
  "fs|fs+names+format|window/add_ambience_window.h|FAIL"
  "install|install+commit+fs|install/fs/held_folder.h|PASS"
  "install|install+commit+fs|window/background_install.h|FAIL"
  "window|window+install+progress+checks+names|install/install_ambience.h|PASS"
  "window|window+install+progress+checks+names|install/checks/write_access.h|PASS"
  "window|window+install+progress+checks+names|install/fs/file_io.h|FAIL"
  "window|window+install+progress+checks+names|app/ambience_installer_app.h|FAIL"
  "app|app+window|window/add_ambience_window.h|PASS"
  "app|app+window|install/install_ambience.h|FAIL"
)
set(failures "")
set(n 0)
foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 layer)
  list(GET fields 1 allowed)
  list(GET fields 2 header)
  list(GET fields 3 expected)
  string(REPLACE "+" "|" allowed "${allowed}")
  math(EXPR n "${n} + 1")
  set(source "${WORK}/planted_${n}.cpp")
  file(WRITE "${source}" "#include <vector>\n  #  include \"${header}\"\nint x;\n")
  set(stamp "${WORK}/stamp_${n}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DLAYER=${layer}" "-DALLOWED=${allowed}" "-DFILES=${source}"
            "-DSTAMP=${stamp}" -P "${SCRIPT}"
    RESULT_VARIABLE result ERROR_VARIABLE message OUTPUT_QUIET)
  if(expected STREQUAL "PASS")
    if(NOT result EQUAL 0 OR NOT EXISTS "${stamp}")
      string(APPEND failures "\n  ${layer} including ${header} failed: ${message}")
    endif()
  else()
    string(FIND "${message}" "planted_${n}.cpp includes ${header}" named)
    if(result EQUAL 0 OR EXISTS "${stamp}")
      string(APPEND failures "\n  ${layer} including ${header} passed")
    elseif(named EQUAL -1)
      string(APPEND failures "\n  ${layer} including ${header} failed without naming it: ${message}")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The include check judged wrongly:${failures}")
endif()
