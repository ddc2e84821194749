#include "signin/switch.h"

#include "shared_signin/text.h"

namespace quarn {

bool shared_signin_enabled() {
  const auto value = shared_signin::env_text("QUARN_SHARED_SIGNIN");
  return !(value && shared_signin::trim_unicode(*value) == "0");
}

}  // namespace quarn
