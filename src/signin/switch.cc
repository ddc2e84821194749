#include "signin/switch.h"

#include "base/env.h"
#include "base/utf8.h"

namespace quarn {

bool shared_signin_enabled() {
  const auto value = base::env_text("QUARN_SHARED_SIGNIN");
  return !(value && base::trim_unicode(*value) == "0");
}

}  // namespace quarn
