/*
 * Turns error kinds into short words: signin_error_from maps a NetError to a SigninError, whose
 * text method yields the word.
 */
#include "shared_signin/error.h"

namespace shared_signin {

std::string SigninError::text() const {
  switch (kind_) {
    case Kind::Busy: return "busy";
    case Kind::Refused: return "refused";
    case Kind::NoVault: return "no-vault";
    // Other has no fixed word; it returns the stored one, such as "unavailable".
    case Kind::Other: break;
  }
  return word_;
}

SigninError signin_error_from(NetError error) {
  switch (error) {
    case NetError::Refused: return SigninError::refused();
    case NetError::Unavailable: return SigninError::other("unavailable");
    case NetError::BadReply: break;
  }
  return SigninError::other("bad-reply");
}

}  // namespace shared_signin
