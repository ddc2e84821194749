#include "signin/signin_commands.h"

#include "base/utf8.h"
#include "panel/own_page.h"
#include "panel/panel.h"
#include "quarn/build_config.h"
#include "shared_signin/client.h"
#include "shared_signin/context.h"
#include "shared_signin/error.h"
#include "shared_signin/record.h"
#include "shared_signin/sign_out.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/vault.h"
#include "signin/switch.h"
#include "signin/watcher.h"
#include "webshell/runtime.h"

namespace quarn {
namespace {

using shared_signin::SigninError;
using shared_signin::signin_log;

using JobResult = std::expected<bool, std::string>;

// Ticket to client session to stored record, under the lock that `context` takes.
std::expected<void, SigninError> adopt_ticket(shared_signin::SigninContext& context, const std::string& ticket) {
  const auto session = shared_signin::open_client_session(context.client, context.platform_base, ticket);
  if (!session) return std::unexpected(shared_signin::signin_error_from(session.error()));
  const auto record = shared_signin::make_shared_record(session->user_id, session->refresh_token);
  if (!record) return std::unexpected(SigninError::no_vault());
  if (!shared_signin::write_shared_record(context.vault, shared_signin::encode_shared_record(*record)))
    return std::unexpected(SigninError::no_vault());
  return {};
}

JobResult logged(const char* area, std::expected<void, SigninError> outcome) {
  if (outcome) {
    signin_log(std::string(area) + ": shared record written");
    return true;
  }
  const std::string text = outcome.error().text();
  signin_log(std::string(area) + ": " + text);
  return std::unexpected(text);
}

// Runs a blocking job and answers with its result; "worker" when it produced none.
void answer_from_job(std::function<JobResult()> job, webshell::Responder responder) {
  webshell::Runtime::spawn_blocking<JobResult>(
      std::move(job), [responder](std::expected<JobResult, webshell::JobFailure> result) {
        if (!result) return responder.reject("worker");
        if (!*result) return responder.reject(result->error());
        responder.resolve(**result);
      });
}

}  // namespace

JobResult mint_task(const std::filesystem::path& directory, const std::string& access) {
  if (base::trim_unicode(access).empty()) return logged("mint", std::unexpected(SigninError::other("bad-token")));
  auto context = shared_signin::make_signin_context(build::kPlatformBase, directory);
  auto lock = shared_signin::acquire_device_lock(context.directory, context.lock_wait);
  if (!lock) return logged("mint", std::unexpected(SigninError::busy()));
  std::expected<void, SigninError> outcome;
  if (const auto ticket = shared_signin::request_ticket(context.client, context.platform_base, access); !ticket)
    outcome = std::unexpected(shared_signin::signin_error_from(ticket.error()));
  else
    outcome = adopt_ticket(context, *ticket);
  lock->release();
  return logged("mint", outcome);
}

JobResult adopt_task(const std::filesystem::path& directory, const std::string& ticket) {
  if (base::trim_unicode(ticket).empty())
    return logged("adopt", std::unexpected(SigninError::other("bad-ticket")));
  auto context = shared_signin::make_signin_context(build::kPlatformBase, directory);
  auto lock = shared_signin::acquire_device_lock(context.directory, context.lock_wait);
  if (!lock) return logged("adopt", std::unexpected(SigninError::busy()));
  const auto outcome = adopt_ticket(context, ticket);
  lock->release();
  return logged("adopt", outcome);
}

JobResult forget_task(const std::filesystem::path& directory) {
  auto context = shared_signin::make_signin_context(build::kPlatformBase, directory);
  const auto removed = shared_signin::shared_sign_out(context);
  if (!removed) {
    const std::string text = removed.error().text();
    signin_log("forget: " + text);
    return std::unexpected(text);
  }
  signin_log(*removed ? "forget: record removed" : "forget: no record");
  return *removed;
}

webshell::CommandAnswer quarn_signin_state(const webshell::CallingPage& page) {
  if (!is_own_page(page)) return webshell::fail("no");
  bool signed_in = false;
  if (shared_signin_enabled()) {
    const auto context = shared_signin::make_signin_context(build::kPlatformBase);
    const auto record = shared_signin::read_shared_record(context.vault);
    signed_in = record && record->has_value();
  }
  return nlohmann::json{{"signed_in", signed_in}};
}

void quarn_signin_mint(webshell::Responder responder, const webshell::CallingPage& page, const std::string& access) {
  if (!is_own_page(page)) return responder.reject("no");
  if (!shared_signin_enabled()) return responder.resolve(false);
  answer_from_job([directory = shared_signin::signin_dir(), access] { return mint_task(directory, access); },
                  std::move(responder));
}

void quarn_signin_share(webshell::Responder responder, const webshell::CallingPage& page, const std::string& ticket) {
  if (!is_own_page(page)) return responder.reject("no");
  if (!shared_signin_enabled()) return responder.resolve(false);
  answer_from_job([directory = shared_signin::signin_dir(), ticket] { return adopt_task(directory, ticket); },
                  std::move(responder));
}

void forget_shared_signin(std::function<void(JobResult)> done) {
  if (!shared_signin_enabled()) return done(false);
  webshell::Runtime::spawn_blocking<JobResult>(
      [directory = shared_signin::signin_dir()] { return forget_task(directory); },
      [done = std::move(done)](std::expected<JobResult, webshell::JobFailure> result) {
        done(result ? *result : JobResult(std::unexpected(std::string("worker"))));
      });
}

void quarn_signin_forget(webshell::Responder responder) {
  forget_shared_signin([responder](JobResult result) {
    if (!result) return responder.reject(result.error());
    responder.resolve(*result);
  });
}

void quarn_signin_forget_here(webshell::Responder responder, const webshell::CallingPage& page) {
  if (!is_own_page(page)) return responder.reject("no");
  forget_shared_signin([window = page.window, responder](JobResult result) {
    if (!result) return responder.reject(result.error());
    // This shell's own watcher must not act on the sign-out it just made.
    last_signed_out_seen.exchange(shared_signin::read_signed_out_at(shared_signin::signin_dir()));
    signin_log("forget: this app clears its cookies now");
    (void)window.clear_browsing_data([window] { (void)window.load_url(std::string(kPanelUrl)); });
    responder.resolve(*result);
  });
}

}  // namespace quarn
