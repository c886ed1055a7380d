# Fails when a C++ source or header of the project differs from what
# clang-format makes of it with the repository's .clang-format.
#   cmake -DCLANG_FORMAT=clang-format -DSOURCE=checkout -P check_format.cmake
set(sources)
foreach(folder host turn player_simple player_random tests fuzz bench)
  file(GLOB_RECURSE found ${SOURCE}/${folder}/*.cpp ${SOURCE}/${folder}/*.h)
  list(FILTER found EXCLUDE REGEX "/node_modules/")
  list(APPEND sources ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror --style=file ${sources}
                WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE status ERROR_VARIABLE differences)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "not formatted (clang-format -i FILE formats one):\n${differences}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files formatted")
