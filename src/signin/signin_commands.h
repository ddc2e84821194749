#pragma once
// The page's sign-in commands: state, mint, share, forget and forget-here.
#include <expected>
#include <filesystem>
#include <string>

#include "webshell/ipc.h"
#include "webshell/window.h"

namespace quarn {

// The blocking work, under the device lock; each gives true or the error's text and logs it.
std::expected<bool, std::string> mint_task(const std::filesystem::path& directory, const std::string& access);
std::expected<bool, std::string> adopt_task(const std::filesystem::path& directory, const std::string& ticket);
std::expected<bool, std::string> forget_task(const std::filesystem::path& directory);

// {"signed_in": bool}, or "no" for a page that is not the application's own.
webshell::CommandAnswer quarn_signin_state(const webshell::CallingPage& page);

// The asynchronous commands answer through `responder` once their blocking job has ended.
void quarn_signin_mint(webshell::Responder responder, const webshell::CallingPage& page, const std::string& access);
void quarn_signin_share(webshell::Responder responder, const webshell::CallingPage& page, const std::string& ticket);
void quarn_signin_forget(webshell::Responder responder);
void quarn_signin_forget_here(webshell::Responder responder, const webshell::CallingPage& page);

// Runs `forget_task` on the blocking pool unless the switch is off (false at once); `done` gets
// the result, or "worker" when the job ended without one.
void forget_shared_signin(std::function<void(std::expected<bool, std::string>)> done);

}  // namespace quarn
