/*
 * Parses the ditto arguments and calls ZipExtractor::extract (archive, destination) or
 * ZipCreator::create (source, archive, keepParent); both modes need -k and exactly two paths.
 */
#include "tools/ditto/DittoCommand.h"

#include <cstdio>

#include "tools/ditto/ZipCreator.h"
#include "tools/ditto/ZipExtractor.h"

namespace tools {
namespace {

// Prints the synopsis; 2 is the usage-error exit status.
int usage() {
  std::fputs(
      "usage: ditto -x -k ARCHIVE DEST\n"
      "       ditto -c -k [--keepParent] SRC ARCHIVE\n",
      stderr);
  return 2;
}

}  // namespace

int DittoCommand::run(const std::vector<std::string>& arguments) {
  bool extract = false;
  bool create = false;
  bool zip = false;
  bool keepParent = false;
  std::vector<std::string> paths;
  bool optionsDone = false;
  for (const auto& argument : arguments) {
    // After "--" every argument is a path, even one starting with '-'; a lone "-" is a path at any
    // position.
    if (!optionsDone && argument == "--") {
      optionsDone = true;
    } else if (!optionsDone && argument == "-x") {
      extract = true;
    } else if (!optionsDone && argument == "-c") {
      create = true;
    } else if (!optionsDone && argument == "-k") {
      zip = true;
    } else if (!optionsDone && argument == "--keepParent") {
      keepParent = true;
    } else if (!optionsDone && argument.size() > 1 && argument.front() == '-') {
      std::fprintf(stderr, "ditto: unknown option %s\n", argument.c_str());
      return usage();
    } else {
      paths.push_back(argument);
    }
  }
  // extract == create refuses both neither mode and both modes; --keepParent is allowed only when
  // creating.
  if (extract == create || !zip || paths.size() != 2 || (extract && keepParent)) return usage();

  if (extract) {
    ExtractResult result = ZipExtractor::extract(paths[0], paths[1]);
    if (!result.ok) std::fprintf(stderr, "ditto: %s\n", result.error.c_str());
    return result.ok ? 0 : 1;
  }
  CreateResult result = ZipCreator::create(paths[0], paths[1], keepParent);
  if (!result.ok) std::fprintf(stderr, "ditto: %s\n", result.error.c_str());
  return result.ok ? 0 : 1;
}

}  // namespace tools
