// The constructor-string parser: splits "https://user:pass@host:port/path?query#hash" pattern
// text into its components, respecting groups, escapes and IPv6 brackets.
#include <string>

#include "webshell/base/utf8.h"
#include "webshell/urlpattern/canonicalize.h"
#include "webshell/urlpattern/component.h"
#include "webshell/urlpattern/special_scheme.h"
#include "webshell/urlpattern/tokenizer.h"
#include "webshell/urlpattern/urlpattern.h"

namespace webshell::urlpattern {
namespace {

enum class State {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone,
};

class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  Result<Init> run() {
    while (index_ < tokens_.size()) {
      increment_ = 1;
      if (tokens_[index_].type == TokenType::kEnd) {
        if (state_ == State::kInit) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else {
            change_state(State::kPathname, 0);
          }
          index_ += increment_;
          continue;
        }
        if (state_ == State::kAuthority) {
          rewind_and_set(State::kHostname);
          index_ += increment_;
          continue;
        }
        change_state(State::kDone, 0);
        break;
      }
      if (tokens_[index_].type == TokenType::kOpen) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::kClose) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      if (auto r = step(); !r) return std::unexpected(r.error());
      index_ += increment_;
    }
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  Result<> step() {
    switch (state_) {
      case State::kInit:
        if (is_char(index_, ":")) rewind_and_set(State::kProtocol);
        break;
      case State::kProtocol:
        if (is_char(index_, ":")) {
          if (auto r = compute_special_scheme_flag(); !r) return r;
          State next = State::kPathname;
          std::size_t skip = 1;
          if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) {
            next = State::kAuthority;
            skip = 3;
          } else if (special_scheme_) {
            next = State::kAuthority;
          }
          change_state(next, skip);
        }
        break;
      case State::kAuthority:
        if (is_char(index_, "@")) {
          rewind_and_set(State::kUsername);
        } else if (is_char(index_, "/") || is_search_prefix() || is_hash_prefix()) {
          rewind_and_set(State::kHostname);
        }
        break;
      case State::kUsername:
        if (is_char(index_, ":")) {
          change_state(State::kPassword, 1);
        } else if (is_char(index_, "@")) {
          change_state(State::kHostname, 1);
        }
        break;
      case State::kPassword:
        if (is_char(index_, "@")) change_state(State::kHostname, 1);
        break;
      case State::kHostname:
        if (is_char(index_, "[")) {
          ++ipv6_depth_;
        } else if (is_char(index_, "]")) {
          --ipv6_depth_;
        } else if (is_char(index_, ":") && ipv6_depth_ == 0) {
          change_state(State::kPort, 1);
        } else if (is_char(index_, "/")) {
          change_state(State::kPathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kPort:
        if (is_char(index_, "/")) {
          change_state(State::kPathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kPathname:
        if (is_search_prefix()) {
          change_state(State::kSearch, 1);
        } else if (is_hash_prefix()) {
          change_state(State::kHash, 1);
        }
        break;
      case State::kSearch:
        if (is_hash_prefix()) change_state(State::kHash, 1);
        break;
      case State::kHash:
      case State::kDone:
        break;
    }
    return {};
  }

  const Token& safe_token(std::size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }

  // A character of the given value that is not part of pattern syntax.
  bool is_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
           token.type == TokenType::kInvalidChar;
  }

  bool is_search_prefix() const {
    if (is_char(index_, "?")) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    const TokenType previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::kName || previous == TokenType::kRegexp ||
             previous == TokenType::kClose || previous == TokenType::kAsterisk);
  }
  bool is_hash_prefix() const { return is_char(index_, "#"); }

  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set(State state) {
    rewind();
    state_ = state;
  }

  std::string component_string() const {
    const std::size_t end = tokens_[index_].index;
    const std::size_t start = safe_token(component_start_).index;
    return std::string(input_.substr(start, end - start));
  }

  std::optional<std::string>* member(State state) {
    switch (state) {
      case State::kProtocol:
        return &result_.protocol;
      case State::kUsername:
        return &result_.username;
      case State::kPassword:
        return &result_.password;
      case State::kHostname:
        return &result_.hostname;
      case State::kPort:
        return &result_.port;
      case State::kPathname:
        return &result_.pathname;
      case State::kSearch:
        return &result_.search;
      case State::kHash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  static bool is_one_of(State s, std::initializer_list<State> states) {
    for (State candidate : states) {
      if (s == candidate) return true;
    }
    return false;
  }

  void change_state(State next, std::size_t skip) {
    if (auto* slot = member(state_)) *slot = component_string();
    if (state_ != State::kInit && next != State::kDone) {
      using enum State;
      if (is_one_of(state_, {kProtocol, kAuthority, kUsername, kPassword}) &&
          is_one_of(next, {kPort, kPathname, kSearch, kHash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (is_one_of(state_, {kProtocol, kAuthority, kUsername, kPassword, kHostname, kPort}) &&
          is_one_of(next, {kSearch, kHash}) && !result_.pathname) {
        result_.pathname = special_scheme_ ? "/" : "";
      }
      if (is_one_of(state_,
                    {kProtocol, kAuthority, kUsername, kPassword, kHostname, kPort, kPathname}) &&
          next == kHash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  Result<> compute_special_scheme_flag() {
    auto protocol = Component::compile(
        component_string(), [](std::string_view v) { return canonicalize_protocol(v); },
        default_options());
    if (!protocol) return std::unexpected(protocol.error());
    const Result<bool> special = matches_special_scheme(*protocol);
    if (!special) return std::unexpected(special.error());
    special_scheme_ = *special;
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  Init result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  std::size_t group_depth_ = 0;
  long ipv6_depth_ = 0;  // may go below zero on a stray "]"
  bool special_scheme_ = false;
  State state_ = State::kInit;
};

}  // namespace

Result<bool> matches_special_scheme(const Component& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    const Result<bool> matched = protocol.matches(scheme);
    if (!matched || *matched) return matched;
  }
  return false;
}

Result<Init> parse_constructor_string(std::string_view input) {
  const std::string text = utf8::repair(input);
  auto tokens = tokenize(text, TokenizePolicy::kLenient);
  if (!tokens) return std::unexpected(tokens.error());
  return ConstructorStringParser(text, std::move(*tokens)).run();
}

}  // namespace webshell::urlpattern
