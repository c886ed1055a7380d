# Turns the viewer page into a C++ header holding it as one string.
# cmake -DPAGE=page.html -DHEADER=viewer_page.h -P embed.cmake
file(READ "${PAGE}" content)
file(WRITE "${HEADER}.tmp"
  "// Made from host/records/viewer/page.html at build time; edit that file instead.\n"
  "#pragma once\n\n"
  "namespace morvak::host {\n\n"
  "// The replay viewer page; /*REPLAY_DATA*/ marks where the replay goes.\n"
  "inline constexpr char kViewerPage[] = R\"MORVAKPAGE(${content})MORVAKPAGE\";\n\n"
  "}  // namespace morvak::host\n")
file(COPY_FILE "${HEADER}.tmp" "${HEADER}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.tmp")
