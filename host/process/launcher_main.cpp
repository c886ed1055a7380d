// morvak_launcher: started by morvak_host, never by hand; see launcher.h.
#include "host/process/launcher.h"

int main(int argc, char** argv) { return morvak::host::RunLauncher(argc, argv); }
