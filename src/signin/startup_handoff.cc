#include "signin/startup_handoff.h"

#include <optional>

#include "quarn/build_config.h"
#include "shared_signin/client.h"
#include "shared_signin/context.h"
#include "shared_signin/record.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/url.h"
#include "shared_signin/vault.h"
#include "signin/switch.h"
#include "signin/watcher.h"

namespace quarn {
namespace {

using namespace shared_signin;

// Why no hand-off was made.
enum class StartOutcome { NoRecord, Refused, Offline, Busy, NoVault };

const char* outcome_text(StartOutcome outcome) {
  switch (outcome) {
    case StartOutcome::NoRecord: return "no-record";
    case StartOutcome::Refused: return "refused";
    case StartOutcome::Offline: return "offline";
    case StartOutcome::Busy: return "busy";
    case StartOutcome::NoVault: return "no-vault";
  }
  return "offline";
}

// Steps 4 to 9 under the device lock: the hand-off address, or why there is none.
std::expected<std::string, StartOutcome> renew_and_hand_off(SigninContext& context, const std::string& start_address) {
  auto lock = acquire_device_lock(context.directory, context.lock_wait);
  if (!lock) return std::unexpected(StartOutcome::Busy);

  const auto stored = read_shared_record(context.vault);
  if (!stored) return std::unexpected(StartOutcome::NoVault);
  if (!*stored) return std::unexpected(StartOutcome::NoRecord);
  const SharedRecord& record = **stored;

  const auto renewed = refresh_session(context.client, context.platform_base, record.refresh_token);
  if (!renewed) {
    if (renewed.error() == NetError::Refused) {
      (void)delete_shared_record(context.vault);
      return std::unexpected(StartOutcome::Refused);
    }
    return std::unexpected(StartOutcome::Offline);
  }

  const auto rotated = make_shared_record(record.user_id, renewed->refresh_token);
  if (!rotated) return std::unexpected(StartOutcome::NoVault);
  if (!write_shared_record(context.vault, encode_shared_record(*rotated))) return std::unexpected(StartOutcome::NoVault);

  const auto ticket = request_ticket(context.client, context.platform_base, renewed->token);
  if (!ticket) {
    if (ticket.error() == NetError::Refused) {
      (void)delete_shared_record(context.vault);
      return std::unexpected(StartOutcome::Refused);
    }
    return std::unexpected(StartOutcome::Offline);
  }
  return handoff_url(*ticket, relative_path(start_address), context.platform_base);
}

}  // namespace

std::string start_shared_signin(const std::string& start_address) {
  if (!shared_signin_enabled()) {
    signin_log("start: off");
    return start_address;
  }
  SigninContext context = make_signin_context(build::kPlatformBase);
  last_signed_out_seen.exchange(read_signed_out_at(context.directory));
  // The lock is released when renew_and_hand_off returns, before the line is written.
  const auto handoff = renew_and_hand_off(context, start_address);
  if (handoff) {
    signin_log("start: shared session \u2192 ticket hand-off");
    return *handoff;
  }
  signin_log(std::string("start: own sign-in (") + outcome_text(handoff.error()) + ")");
  return start_address;
}

}  // namespace quarn
