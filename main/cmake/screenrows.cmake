# Writes the list of every screen's row: the SCREEN_ROW and SCREEN_ROW_BUILT lines (at the start of a line) of
# the .cpp files under SOURCE_DIR, as a source file at OUTPUT that calls each row's function. The file is
# rewritten only when the list changes, so a screen's edit recompiles nothing else.
#   cmake -DSOURCE_DIR=<folder> -DOUTPUT=<file> -P screenrows.cmake
file(GLOB_RECURSE sources ${SOURCE_DIR}/*.cpp)
list(SORT sources)
set(rows "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^SCREEN_ROW(_BUILT)?\\(")
  foreach(line ${lines})
    # A line with a ";" comes split: only its first piece starts with the macro.
    if(line MATCHES "^SCREEN_ROW(_BUILT)?\\( *([A-Za-z_][A-Za-z0-9_]*)")
      list(APPEND rows ${CMAKE_MATCH_2})
    endif()
  endforeach()
endforeach()
if(NOT rows)
  message(FATAL_ERROR "no screen rows under ${SOURCE_DIR}")
endif()

set(text "// Made by the build from the screens' SCREEN_ROW lines (main/cmake/screenrows.cmake); not edited by hand.\n")
string(APPEND text "#include \"screenrow.h\"\n\n")
foreach(row ${rows})
  string(APPEND text "ScreenRow screenRow_${row}();\n")
endforeach()
string(APPEND text "\nstd::vector<ScreenRow> collectedScreenRows();\nstd::vector<ScreenRow> collectedScreenRows() {\n    return {\n")
foreach(row ${rows})
  string(APPEND text "        screenRow_${row}(),\n")
endforeach()
string(APPEND text "    };\n}\n")

set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
