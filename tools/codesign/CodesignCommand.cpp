/*
 * Parses the codesign arguments in one pass into flags and values, then checks which options
 * belong to the chosen mode and calls CodeSigner::sign or CodeVerifier::verify with the single
 * path. The mode checks run after parsing, so options may come in any order.
 */
#include "tools/codesign/CodesignCommand.h"

#include <cstdio>
#include <optional>

#include "tools/codesign/CodeSigner.h"
#include "tools/codesign/CodeVerifier.h"

namespace tools {
namespace {

// Prints the synopsis and returns 2, the usage-error status each caller returns directly.
int usage() {
  std::fputs(
      "usage: codesign --verify [--deep] [--strict] [-R=REQUIREMENT] PATH\n"
      "       codesign --sign [--deep] --key KEY.pem --cert LEAF.pem [--chain INTERMEDIATES.pem]... [--identifier ID]\n"
      "                PATH\n",
      stderr);
  return 2;
}

}  // namespace

int CodesignCommand::run(const std::vector<std::string>& arguments, std::string_view anchorPem) {
  bool verify = false;
  bool sign = false;
  bool deep = false;
  bool strict = false;
  std::optional<std::string> requirementText;
  std::optional<std::string> identifier;
  SigningIdentity identity;
  bool haveKey = false;
  bool haveCert = false;
  std::vector<std::string> paths;

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Takes the next argument as this option's value and moves i past it; false when the option is
    // the last argument, e.g. a trailing --key.
    auto value = [&](std::string& out) {
      if (i + 1 >= arguments.size()) return false;
      out = arguments[++i];
      return true;
    };
    std::string text;
    if (argument == "--verify" || argument == "-v") {
      verify = true;
    } else if (argument == "--sign") {
      sign = true;
    } else if (argument == "--deep") {
      deep = true;
    } else if (argument == "--strict") {
      strict = true;
    } else if (argument.rfind("-R=", 0) == 0) {
      // A second requirement, in either the -R= or the -R form, is a usage error.
      if (requirementText) return usage();
      requirementText = argument.substr(3);
    } else if (argument == "-R") {
      if (requirementText || !value(text)) return usage();
      requirementText = text;
    } else if (argument == "--key") {
      if (!value(text)) return usage();
      identity.key = text;
      haveKey = true;
    } else if (argument == "--cert") {
      if (!value(text)) return usage();
      identity.certificate = text;
      haveCert = true;
    } else if (argument == "--chain") {
      if (!value(text)) return usage();
      identity.chain.emplace_back(text);
    } else if (argument == "--identifier") {
      if (!value(text) || text.empty()) return usage();
      identifier = text;
    } else if (!argument.empty() && argument.front() == '-') {
      std::fprintf(stderr, "codesign: unknown option %s\n", argument.c_str());
      return usage();
    } else {
      paths.push_back(argument);
    }
  }
  // verify == sign holds both when neither mode and when both modes were given.
  if (verify == sign || paths.size() != 1) return usage();

  if (sign) {
    // --deep is the only option both modes share; signing refuses -R and --strict.
    if (!haveKey || !haveCert || requirementText || strict) return usage();
    SignResult result = CodeSigner::sign(paths.front(), identity, identifier, deep);
    if (!result.ok) std::fprintf(stderr, "codesign: %s\n", result.error.c_str());
    return result.ok ? 0 : 1;
  }

  // Verification refuses every signing option, --chain included.
  if (haveKey || haveCert || !identity.chain.empty() || identifier) return usage();
  VerifyOptions options;
  options.deep = deep;
  options.strict = strict;
  options.anchorPem = std::string(anchorPem);
  if (requirementText) {
    options.requirement = CodeRequirement::parse(*requirementText);
    // A requirement that does not parse exits with 1, like a failed check, not 2.
    if (!options.requirement) {
      std::fprintf(stderr, "codesign: the requirement cannot be understood: %s\n", requirementText->c_str());
      return 1;
    }
  }
  VerifyResult result = CodeVerifier::verify(paths.front(), options);
  if (!result.ok) std::fprintf(stderr, "codesign: %s\n", result.error.c_str());
  return result.ok ? 0 : 1;
}

}  // namespace tools
