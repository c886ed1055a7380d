# Installs the build with DESTDIR and a prefix, builds the Debian package,
# unpacks it into a scratch root, and runs what both installed.
# -DBUILD=build folder -DVERSION=x.y.z -DSCRATCH=scratch folder
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

function(run)
  cmake_parse_arguments(RUN "" "OUTPUT;INPUT" "COMMAND" ${ARGN})
  if(NOT RUN_INPUT)
    set(RUN_INPUT /dev/null)
  endif()
  execute_process(COMMAND ${RUN_COMMAND} INPUT_FILE ${RUN_INPUT} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${RUN_COMMAND} exited with ${status}:\n${out}\n${err}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_contains text wanted what)
  string(FIND "${text}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: \"${wanted}\" not in:\n${text}")
  endif()
endfunction()

# The installed programs of a root, run: the handshakes, a turn, the version,
# one short game between the installed players, the manual pages.
function(check_installed root what)
  foreach(file bin/player_simple bin/player_random bin/morvak_host bin/morvak_launcher
               share/man/man1/morvak_host.1 share/man/man1/morvak-player.1
               share/man/man1/player_simple.1 share/man/man1/player_random.1
               share/doc/morvak/README.md share/doc/morvak/docs/protocol.md
               share/doc/morvak/examples/large_101.txt)
    if(NOT EXISTS ${root}/${file})
      message(FATAL_ERROR "${what}: ${file} is not installed")
    endif()
  endforeach()
  # A file keeps the CR that an output variable would drop.
  execute_process(COMMAND ${root}/bin/player_simple INPUT_FILE /dev/null
                  OUTPUT_FILE ${SCRATCH}/handshake RESULT_VARIABLE status)
  file(READ ${SCRATCH}/handshake handshake HEX)
  string(HEX "morvak simple\r\n" expected)
  if(NOT status EQUAL 0 OR NOT handshake STREQUAL expected)
    message(FATAL_ERROR "${what}: player_simple's handshake is ${handshake} (hex), status ${status}")
  endif()
  run(COMMAND ${root}/bin/player_random INPUT ${root}/share/doc/morvak/examples/large_101.txt
      OUTPUT out)
  if(NOT out MATCHES "^[0-9]+ [0-9]+ [1-3]\n")
    message(FATAL_ERROR "${what}: player_random's turn is \"${out}\"")
  endif()
  run(COMMAND ${root}/bin/morvak_host --version OUTPUT out)
  if(NOT out STREQUAL "morvak_host ${VERSION}\n")
    message(FATAL_ERROR "${what}: --version says \"${out}\"")
  endif()
  run(COMMAND ${root}/bin/morvak_host --seed 3 --rounds 5 --quiet
              ${root}/bin/player_simple ${root}/bin/player_random OUTPUT out)
  expect_contains("${out}" "morvak random" "${what}: the game's standings")
  find_program(man_program man)
  if(man_program)
    foreach(page morvak_host morvak-player player_simple)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80
                              ${man_program} -l ${root}/share/man/man1/${page}.1
                      WORKING_DIRECTORY ${root}/share/man
                      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
      if(NOT status EQUAL 0 OR NOT out MATCHES "NAME")
        message(FATAL_ERROR "${what}: man ${page} failed (${status}):\n${err}")
      endif()
    endforeach()
  endif()
endfunction()

# cmake --install, with DESTDIR and another prefix.
run(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${SCRATCH}/destdir
            ${CMAKE_COMMAND} --install ${BUILD} --prefix /opt/morvak)
check_installed(${SCRATCH}/destdir/opt/morvak "cmake --install")

# The package: its name, version and dependencies, then its programs.
run(COMMAND cpack -G DEB -B ${SCRATCH}/cpack --config ${BUILD}/CPackConfig.cmake)
file(GLOB packages ${SCRATCH}/cpack/morvak_${VERSION}_*.deb)
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one morvak_${VERSION}_*.deb, found: ${packages}")
endif()
run(COMMAND dpkg-deb -f ${packages} Package Version Depends OUTPUT fields)
expect_contains("${fields}" "Package: morvak" "the package")
expect_contains("${fields}" "Version: ${VERSION}" "the package")
# Every shared library the host links must come from a package it depends on
# (the libraries those load are their packages' own dependencies).
run(COMMAND readelf -d ${BUILD}/host/morvak_host OUTPUT dynamic)
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${dynamic}")
run(COMMAND ldd ${BUILD}/host/morvak_host OUTPUT libraries)
string(REGEX MATCHALL "[^\t\n ]+ => (/[^ ]+)" paths "${libraries}")
foreach(path IN LISTS paths)
  string(REGEX REPLACE " => .*" "" name "${path}")
  string(REGEX REPLACE ".* => " "" path "${path}")
  string(FIND "${needed}" "[${name}]" at)
  if(at EQUAL -1)
    continue()
  endif()
  file(REAL_PATH ${path} real)
  execute_process(COMMAND dpkg -S ${real} RESULT_VARIABLE status OUTPUT_VARIABLE owner
                  ERROR_QUIET)
  if(NOT status EQUAL 0)
    execute_process(COMMAND dpkg -S ${path} RESULT_VARIABLE status OUTPUT_VARIABLE owner
                    ERROR_QUIET)
  endif()
  if(status EQUAL 0)
    string(REGEX REPLACE ":.*" "" owner "${owner}")
    expect_contains("${fields}" "${owner}" "the package's Depends (for ${path})")
  endif()
endforeach()
run(COMMAND dpkg -x ${packages} ${SCRATCH}/root)
check_installed(${SCRATCH}/root/usr "the package")
message(STATUS "installed and packaged: ${packages}")
