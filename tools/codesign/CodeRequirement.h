#pragma once

// A code-signing requirement: conditions joined by "and", each one of
//   anchor apple generic                      the signature chains to the build's trust anchor
//   identifier "X"                            the signing identifier is X
//   certificate leaf[subject.OU] = "X"        the leaf certificate's subject OU is X
// Values may be quoted ("...", with \" and \\ escapes) or bare (letters,
// digits, '.', '-', '_'). Any other text does not parse, so a requirement we
// do not understand can never be satisfied.
//
// Threads: any thread; a value type.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct SignatureFacts {
  bool chainsToAnchor = false;
  std::string identifier;
  std::vector<std::string> leafOrganizationalUnits;
};

class CodeRequirement {
 public:
  static std::optional<CodeRequirement> parse(std::string_view text);

  // True when every condition holds. A leaf with more than one subject OU
  // never satisfies an OU condition.
  bool isSatisfiedBy(const SignatureFacts& facts) const;

  bool requiresAnchor() const { return anchor_; }
  const std::vector<std::string>& identifiers() const { return identifiers_; }
  const std::vector<std::string>& teams() const { return teams_; }

 private:
  bool anchor_ = false;
  std::vector<std::string> identifiers_;
  std::vector<std::string> teams_;
};

}  // namespace tools
