# Fails when one of FILES, the sources of the install library's layer LAYER,
# includes a header of a layer that is not in ALLOWED (the layer itself and
# the layers it uses), or of the install's top (install/<file>.h). Both lists
# come joined by '|'. Run by cmake -P from install/CMakeLists.txt; touches
# STAMP when all is well.
cmake_minimum_required(VERSION 3.16)
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
set(problems "")
foreach(file ${FILES})
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"install/")
  foreach(line ${includes})
    string(REGEX REPLACE ".*\"install/([^\"]*)\".*" "\\1" header "${line}")
    if(header MATCHES "^([^/]+)/")
      set(layer "${CMAKE_MATCH_1}")
    else()
      set(layer "the install's top")
    endif()
    if(NOT layer IN_LIST ALLOWED)
      string(APPEND problems "\n  ${file} includes install/${header}, of ${layer}")
    endif()
  endforeach()
endforeach()
if(problems)
  string(REPLACE ";" ", " uses "${ALLOWED}")
  message(FATAL_ERROR "The ${LAYER} layer uses only ${uses}:${problems}")
endif()
file(TOUCH "${STAMP}")
