// rfprobe: runs one RF test command on the Wi-Fi module's test firmware per invocation.
#include "cli.h"

int main(int argc, char **argv) { return rfprobe_main(argc, argv); }
