#pragma once

// The codesign command line:
//   codesign --verify [--deep] [--strict] [-R=REQUIREMENT | -R REQUIREMENT] PATH
//   codesign --sign [--deep] --key KEY.pem --cert LEAF.pem
//            [--chain INTERMEDIATES.pem]... [--identifier ID] PATH
// (--deep with --sign signs nested bundles first.)
// Verification trusts only the anchor it is given (the command-line tool
// passes the one fixed at build time). A requirement that does not parse
// fails verification. Returns the exit status: 0 when every check passed or
// the bundle was signed, 1 when not, 2 for a usage error; the reason of a
// failure goes to standard error.
//
// Threads: any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

class CodesignCommand {
 public:
  static int run(const std::vector<std::string>& arguments, std::string_view anchorPem);
};

}  // namespace tools
