# Refuses an include whose path steps up a folder ("../print/klprintstatus.h", "motion/../print/x.h"): a header
# is named from an include folder its target declares, so no include reaches past the folders a target may use.
# Lists each such include with its file and fails; with none it touches STAMP.
# Usage: cmake -DDIR=<folder> -DSTAMP=<file> -P no_relative_includes.cmake
if(NOT DIR OR NOT STAMP)
  message(FATAL_ERROR "usage: cmake -DDIR=<folder> -DSTAMP=<file> -P no_relative_includes.cmake")
endif()
file(GLOB_RECURSE sources LIST_DIRECTORIES false ${DIR}/*.h ${DIR}/*.hpp ${DIR}/*.c ${DIR}/*.cc ${DIR}/*.cpp)
set(refused 0)
foreach(source IN LISTS sources)
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*\\.\\.")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "[<\"]([^>\"]*)[>\"]" quoted "${line}")
    if(CMAKE_MATCH_1 MATCHES "(^|/)\\.\\.(/|$)")
      file(RELATIVE_PATH shown ${DIR} ${source})
      message("${shown}: ${quoted} names a parent folder; name the header from its include folder")
      math(EXPR refused "${refused} + 1")
    endif()
  endforeach()
endforeach()
if(refused GREATER 0)
  message(FATAL_ERROR "${refused} include(s) under ${DIR} step up a folder")
endif()
file(TOUCH ${STAMP})
