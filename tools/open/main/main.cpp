// open: starts an application bundle detached from the caller (see OpenCommand.h).
#include "tools/open/OpenCommand.h"

int main(int argc, char** argv) { return tools::OpenCommand::run(std::vector<std::string>(argv + 1, argv + argc)); }
