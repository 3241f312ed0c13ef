// exchange: swaps two paths in one step and flushes folders to disk (see ExchangeCommand.h).
#include "tools/exchange/ExchangeCommand.h"

int main(int argc, char** argv) { return tools::ExchangeCommand::run(std::vector<std::string>(argv + 1, argv + argc)); }
