#pragma once

namespace quarn {

// The shared sign-in is off only when QUARN_SHARED_SIGNIN, trimmed, is exactly "0". Read afresh
// on every call.
bool shared_signin_enabled();

}  // namespace quarn
