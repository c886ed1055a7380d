# Instructions each program spends on one turn, counted by callgrind, which
# does not drift with machine load.
# cmake -DTURN=file -DPROGRAMS="a|b|c" -P instructions.cmake
find_program(VALGRIND valgrind)
if(NOT VALGRIND)
  message(STATUS "valgrind not found: no instruction counts")
  return()
endif()
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  get_filename_component(name "${program}" NAME)
  execute_process(
    COMMAND ${VALGRIND} --tool=callgrind --callgrind-out-file=/dev/null ${program}
    INPUT_FILE ${TURN} OUTPUT_QUIET ERROR_VARIABLE log)
  string(REGEX MATCH "Collected : ([0-9]+)" found "${log}")
  message("${name}: ${CMAKE_MATCH_1} instructions (callgrind)")
endforeach()
