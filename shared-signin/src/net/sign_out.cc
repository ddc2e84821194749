#include "shared_signin/sign_out.h"

#include "shared_signin/signin_dir.h"
#include "shared_signin/vault.h"

namespace shared_signin {

std::expected<bool, SigninError> shared_sign_out(SigninContext& context) {
  auto lock = acquire_device_lock(context.directory, context.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());

  // The guard releases the lock on every path below, after the last step that ran.
  const auto stored = read_shared_record(context.vault);
  if (!stored) return std::unexpected(SigninError::no_vault());

  if (stored->has_value()) {
    send_logout(context.client, context.platform_base, (*stored)->refresh_token);
  }
  // Also when nothing acceptable was read: an item holding garbage goes too.
  if (!delete_shared_record(context.vault)) return std::unexpected(SigninError::no_vault());

  (void)write_signed_out_stamp(context.directory, context.clock());
  return stored->has_value();
}

}  // namespace shared_signin
