#pragma once
#include <expected>

#include "shared_signin/context.h"
#include "shared_signin/error.h"

namespace shared_signin {

// Ends the shared sign-in of every shell of the user: under the device lock, revokes the stored
// refresh token at the platform (outcome ignored), deletes the store item (also when its secret
// is not a valid record) and raises the signed-out stamp. Gives whether a valid record was
// removed, or Busy (no lock) or NoVault (the store failed to read or delete). Logs nothing.
std::expected<bool, SigninError> shared_sign_out(SigninContext& context);

}  // namespace shared_signin
