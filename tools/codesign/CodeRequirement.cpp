/*
 * Parses a requirement text in two passes: tokenize turns it into words, quoted values and the
 * punctuation [ ] =, and Parser walks those tokens with a cursor that advances only on a match.
 * parse reads clauses joined by "and" into the requirement's anchor flag, identifier list and team
 * list, and isSatisfiedBy checks all of them against the facts of one signature. An unknown
 * character, token or word makes parsing fail outright instead of being skipped.
 */
#include "tools/codesign/CodeRequirement.h"

#include <cctype>

namespace tools {
namespace {

struct Token {
  enum class Kind { Word, Quoted, Open, Close, Equals };
  Kind kind;
  std::string text;
};

// Dots count as word characters, so "subject.OU" is read as one word token.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; }

std::optional<std::vector<Token>> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '[' || c == ']' || c == '=') {
      tokens.push_back({c == '[' ? Token::Kind::Open : c == ']' ? Token::Kind::Close : Token::Kind::Equals, {}});
      ++i;
    } else if (c == '"') {
      std::string value;
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character literally, whatever it is; a backslash at the very
        // end fails, as does a missing closing quote.
        if (d == '\\') {
          if (i >= text.size()) return std::nullopt;
          d = text[i++];
        }
        value += d;
      }
      if (!closed) return std::nullopt;
      tokens.push_back({Token::Kind::Quoted, std::move(value)});
    } else if (isWordChar(c)) {
      size_t start = i;
      while (i < text.size() && isWordChar(text[i])) ++i;
      tokens.push_back({Token::Kind::Word, std::string(text.substr(start, i - start))});
    } else {
      return std::nullopt;
    }
  }
  return tokens;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool word(std::string_view expected) {
    if (at_ < tokens_.size() && tokens_[at_].kind == Token::Kind::Word && tokens_[at_].text == expected) {
      ++at_;
      return true;
    }
    return false;
  }
  bool punctuation(Token::Kind kind) {
    if (at_ < tokens_.size() && tokens_[at_].kind == kind) {
      ++at_;
      return true;
    }
    return false;
  }
  // A quoted or bare value; a bare keyword "and" is not a value.
  std::optional<std::string> value() {
    if (at_ >= tokens_.size()) return std::nullopt;
    const Token& token = tokens_[at_];
    if (token.kind == Token::Kind::Quoted || (token.kind == Token::Kind::Word && token.text != "and")) {
      ++at_;
      return token.text;
    }
    return std::nullopt;
  }
  bool done() const { return at_ == tokens_.size(); }

 private:
  std::vector<Token> tokens_;
  size_t at_ = 0;
};

}  // namespace

std::optional<CodeRequirement> CodeRequirement::parse(std::string_view text) {
  auto tokens = tokenize(text);
  // Empty or blank text has no conditions and is refused rather than satisfied by everything.
  if (!tokens || tokens->empty()) return std::nullopt;
  Parser parser(std::move(*tokens));
  CodeRequirement requirement;
  // Clauses may repeat; each repeat adds a condition that must also hold, so two different
  // identifiers can never both match.
  do {
    if (parser.word("anchor")) {
      if (!parser.word("apple") || !parser.word("generic")) return std::nullopt;
      requirement.anchor_ = true;
    } else if (parser.word("identifier")) {
      auto value = parser.value();
      if (!value) return std::nullopt;
      requirement.identifiers_.push_back(*value);
    } else if (parser.word("certificate")) {
      if (!parser.word("leaf") || !parser.punctuation(Token::Kind::Open) || !parser.word("subject.OU") ||
          !parser.punctuation(Token::Kind::Close) || !parser.punctuation(Token::Kind::Equals)) {
        return std::nullopt;
      }
      auto value = parser.value();
      if (!value) return std::nullopt;
      requirement.teams_.push_back(*value);
    } else {
      return std::nullopt;
    }
  } while (parser.word("and"));
  // Tokens left after the last clause, as in `identifier a b`, make the text fail.
  if (!parser.done()) return std::nullopt;
  return requirement;
}

bool CodeRequirement::isSatisfiedBy(const SignatureFacts& facts) const {
  // The anchor fact matters only when a clause requires it.
  if (anchor_ && !facts.chainsToAnchor) return false;
  for (const auto& identifier : identifiers_) {
    if (facts.identifier != identifier) return false;
  }
  for (const auto& team : teams_) {
    // Exactly one OU must be present and equal the team; a leaf with no OU also fails.
    if (facts.leafOrganizationalUnits.size() != 1 || facts.leafOrganizationalUnits.front() != team) return false;
  }
  return true;
}

}  // namespace tools
