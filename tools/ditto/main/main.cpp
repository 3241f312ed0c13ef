// ditto: unpacks and packs zip archives (see DittoCommand.h).
#include <clocale>

#include "tools/ditto/DittoCommand.h"

int main(int argc, char** argv) {
  // Entry names are UTF-8; the C locale could not convert them.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  return tools::DittoCommand::run(std::vector<std::string>(argv + 1, argv + argc));
}
