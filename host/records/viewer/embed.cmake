# Turns a page into a C++ header holding it as one string.
# cmake -DPAGE=page.html -DHEADER=viewer_page.h [-DNAME=kViewerPage]
#       [-DMARKER=/*REPLAY_DATA*/] -P embed.cmake
if(NOT NAME)
  set(NAME kViewerPage)
endif()
if(NOT MARKER)
  set(MARKER "/*REPLAY_DATA*/")
endif()
file(READ "${PAGE}" content)
file(RELATIVE_PATH source "${CMAKE_CURRENT_LIST_DIR}/../../.." "${PAGE}")
file(WRITE "${HEADER}.tmp"
  "// Made from ${source} at build time; edit that file instead.\n"
  "#pragma once\n\n"
  "namespace morvak::host {\n\n"
  "// The page; ${MARKER} marks where its data goes.\n"
  "inline constexpr char ${NAME}[] = R\"MORVAKPAGE(${content})MORVAKPAGE\";\n\n"
  "}  // namespace morvak::host\n")
file(COPY_FILE "${HEADER}.tmp" "${HEADER}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.tmp")
