# Feeds every sample turn to each player, as a host would, and shows the answers.
# cmake -DEXAMPLES=dir -DPROGRAMS="prog1|prog2" -P demo.cmake
string(REPLACE "|" ";" programs "${PROGRAMS}")
file(GLOB turns "${EXAMPLES}/*.txt")
list(SORT turns)
foreach(program IN LISTS programs)
  get_filename_component(name "${program}" NAME)
  foreach(turn IN LISTS turns)
    get_filename_component(turn_name "${turn}" NAME)
    execute_process(COMMAND "${program}" INPUT_FILE "${turn}"
      OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    string(REPLACE "\r" "" out "${out}")
    string(REPLACE "\r" "" err "${err}")
    message("${name} < ${turn_name}  (exit ${status})\n${out}${err}")
    if(NOT status MATCHES "^[01]$")
      message(FATAL_ERROR "${name} did not finish normally on ${turn_name}")
    endif()
  endforeach()
endforeach()
