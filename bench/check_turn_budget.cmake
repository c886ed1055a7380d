# The instructions one turn of each player takes on each benchmark board,
# counted by callgrind, against the budget in turn_budget.txt; fails naming
# every board and player over its budget. player_random counts the most of
# a few fixed seeds, since its draws choose the rows it looks at.
#
#   cmake -DBOARDS=folder -DSIMPLE=program -DRANDOM=seeded-program
#         -DBUDGET=turn_budget.txt -P check_turn_budget.cmake
cmake_minimum_required(VERSION 3.25)
find_program(VALGRIND valgrind REQUIRED)
find_program(ENV_PROGRAM env REQUIRED)
set(seeds 1 2 3)

# Instructions of `program args...` on `board`; an empty environment, since
# the C library's start-up reads every variable.
function(count_instructions out board)
  execute_process(
    COMMAND ${ENV_PROGRAM} -i ${VALGRIND} --tool=callgrind --callgrind-out-file=/dev/null ${ARGN}
    INPUT_FILE ${board} OUTPUT_QUIET ERROR_VARIABLE log RESULT_VARIABLE status)
  string(REGEX MATCH "Collected : ([0-9]+)" found "${log}")
  if(NOT status EQUAL 0 OR NOT found)
    message(FATAL_ERROR "callgrind failed on ${board}: ${ARGN}\n${log}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

file(STRINGS ${BUDGET} lines REGEX "^[a-z]")
set(over)
set(checked)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([a-z0-9_]+) +(player_simple|player_random) +([0-9]+)$" valid "${line}")
  if(NOT valid)
    message(FATAL_ERROR "${BUDGET}: not 'board player instructions': ${line}")
  endif()
  set(board ${CMAKE_MATCH_1})
  set(player ${CMAKE_MATCH_2})
  set(budget ${CMAKE_MATCH_3})
  set(file ${BOARDS}/${board}.txt)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${BUDGET}: no board ${file}")
  endif()
  list(APPEND checked ${board}/${player})
  if(player STREQUAL "player_simple")
    count_instructions(count ${file} ${SIMPLE})
  else()
    set(count 0)
    foreach(seed IN LISTS seeds)
      count_instructions(seeded ${file} ${RANDOM} ${seed})
      if(seeded GREATER count)
        set(count ${seeded})
      endif()
    endforeach()
  endif()
  if(count GREATER budget)
    set(verdict "OVER")
    list(APPEND over "${board}: ${player} took ${count} instructions, over its budget of ${budget}")
  else()
    set(verdict "ok")
  endif()
  message("${board} ${player}: ${count} instructions, budget ${budget} ${verdict}")
endforeach()

# A board or player without a budget would pass unchecked.
file(GLOB all_boards RELATIVE ${BOARDS} ${BOARDS}/*.txt)
foreach(name IN LISTS all_boards)
  string(REGEX REPLACE "\\.txt$" "" name ${name})
  foreach(player player_simple player_random)
    if(NOT ${name}/${player} IN_LIST checked)
      list(APPEND over "${name}: no budget for ${player} in ${BUDGET}")
    endif()
  endforeach()
endforeach()

if(over)
  list(JOIN over "\n" text)
  message(FATAL_ERROR "turn budget exceeded:\n${text}")
endif()
