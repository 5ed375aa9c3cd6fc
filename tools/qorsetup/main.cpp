// qorsetup: the command-line installer. It plays the package's installer
// program: loads the engine and calls its exports in the order an installer
// does, on an emulated Windows machine kept in a folder.
#include "commands.h"

int main(int argc, char** argv) { return qorsetup::Main(argc, argv); }
