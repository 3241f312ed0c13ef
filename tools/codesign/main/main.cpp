// codesign: signs bundles and verifies their signatures (see CodesignCommand.h)
// against the trust anchor fixed at build time, carried inside the tool.
#include <tolvarin/TrustAnchor.h>

#include "tools/codesign/CodesignCommand.h"

int main(int argc, char** argv) {
  return tools::CodesignCommand::run(std::vector<std::string>(argv + 1, argv + argc),
                                     tolvarin::config::kTrustAnchorPem);
}
