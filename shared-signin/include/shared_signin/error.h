#pragma once
// The error of a shared sign-in operation, with the short word that commands answer.
#include <string>
#include <string_view>

#include "shared_signin/client.h"

namespace shared_signin {

class SigninError {
 public:
  enum class Kind { Busy, Refused, NoVault, Other };

  static SigninError busy() { return SigninError(Kind::Busy, {}); }
  static SigninError refused() { return SigninError(Kind::Refused, {}); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, {}); }
  // Any other failure, with its word: "unavailable", "bad-reply", "bad-token", "bad-ticket".
  static SigninError other(std::string word) { return SigninError(Kind::Other, std::move(word)); }

  Kind kind() const { return kind_; }
  // "busy", "refused", "no-vault", or the word of Other.
  std::string text() const;

  bool operator==(const SigninError&) const = default;

 private:
  SigninError(Kind kind, std::string word) : kind_(kind), word_(std::move(word)) {}
  Kind kind_;
  std::string word_;
};

// Refused -> Refused; Unavailable -> Other "unavailable"; BadReply -> Other "bad-reply".
SigninError signin_error_from(NetError error);

}  // namespace shared_signin
