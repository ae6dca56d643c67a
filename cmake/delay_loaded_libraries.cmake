# Windows only: the system DLLs that are not KnownDLLs are delay-loaded, so
# that Windows' loader never looks for them before the executable's entry
# point has limited the search to System32 (app/system32_only_entry_windows.cpp).
# A KnownDLL always comes from System32; any other DLL that an executable
# imports is looked for first in the executable's own folder, which for an
# installer is a folder whoever made the package can fill.
#
# For each library named in DELAY_LOADED_LIBRARIES, a delay-load import
# library is made with dlltool from the functions that mingw-w64's import
# library exports, and takes that import library's place wherever
# wxWidgets' targets name it. The delay-load helper (__delayLoadHelper2,
# in mingw-w64's runtime) then loads the DLL by its bare name at its first
# call, which the entry point's SetDefaultDllDirectories confines to System32.

# The import libraries that wxWidgets' static build links, with their DLLs'
# names: all but kernel32 (the entry point's SetDefaultDllDirectories),
# advapi32 and msvcrt (the C runtime's data). comctl32, oleacc, uxtheme,
# version, winmm, wininet and winspool.drv are not KnownDLLs. The KnownDLLs
# among them are delay-loaded too, since their own imports are looked for
# in the executable's folder where a system's build of them imports a DLL
# that is not a KnownDLL (wine's user32 imports version.dll, its comdlg32
# winspool.drv and comctl32, its shlwapi shcore).
set(DELAY_LOADED_LIBRARIES
  comctl32=comctl32.dll
  comdlg32=comdlg32.dll
  gdi32=gdi32.dll
  ole32=ole32.dll
  oleaut32=oleaut32.dll
  shell32=shell32.dll
  shlwapi=shlwapi.dll
  user32=user32.dll
  oleacc=oleacc.dll
  uxtheme=uxtheme.dll
  version=version.dll
  winmm=winmm.dll
  wininet=wininet.dll
  winspool=winspool.drv
)

set(DELAY_LOAD_DIR ${PROJECT_BINARY_DIR}/delay_load)
file(MAKE_DIRECTORY ${DELAY_LOAD_DIR})
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL ${MINGW_TRIPLET}-dlltool REQUIRED)
endif()

# Makes lib<name>_delay.a from mingw-w64's lib<name>.a, once for each
# version of that import library, and sets DELAY_LIBRARY_<name> to it.
function(make_delay_import_library name dll)
  find_library(import_library_${name} NAMES lib${name}.a REQUIRED)
  set(import_library ${import_library_${name}})
  set(def ${DELAY_LOAD_DIR}/${name}.def)
  set(output ${DELAY_LOAD_DIR}/lib${name}_delay.a)
  if(NOT EXISTS ${output} OR ${import_library} IS_NEWER_THAN ${output})
    execute_process(COMMAND ${CMAKE_NM} --defined-only ${import_library}
      OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CMAKE_NM} could not read ${import_library}")
    endif()
    # Each function of the DLL has its import address, __imp_<name>.
    string(REGEX MATCHALL " I __imp_[^\n]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE " I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(SORT imports)
    list(JOIN imports "\n" exports)
    file(WRITE ${def} "LIBRARY ${dll}\nEXPORTS\n${exports}\n")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-delaylib ${output}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make ${output}")
    endif()
  endif()
  set(DELAY_LIBRARY_${name} ${output} PARENT_SCOPE)
endfunction()

set(delay_loaded_names)
foreach(entry ${DELAY_LOADED_LIBRARIES})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 dll)
  make_delay_import_library(${name} ${dll})
  list(APPEND delay_loaded_names ${name})
endforeach()

# Replaces, in the link interface of each target given, every library named
# above by its delay-load import library.
function(delay_load_in_targets)
  foreach(target ${ARGN})
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(libraries ${target} INTERFACE_LINK_LIBRARIES)
    if(NOT libraries)
      continue()
    endif()
    set(replaced)
    foreach(library ${libraries})
      # A name alone, -l<name>, or either in $<LINK_ONLY:...>.
      set(inner "${library}")
      set(link_only OFF)
      if(inner MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(inner "${CMAKE_MATCH_1}")
        set(link_only ON)
      endif()
      string(REGEX REPLACE "^-l" "" bare "${inner}")
      string(TOLOWER "${bare}" bare)
      if(bare IN_LIST delay_loaded_names)
        if(link_only)
          list(APPEND replaced "$<LINK_ONLY:${DELAY_LIBRARY_${bare}}>")
        else()
          list(APPEND replaced ${DELAY_LIBRARY_${bare}})
        endif()
      else()
        list(APPEND replaced ${library})
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${replaced}")
  endforeach()
endfunction()
