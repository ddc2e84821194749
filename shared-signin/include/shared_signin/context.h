#pragma once
// What every shared sign-in operation works on. Built afresh by each operation and dropped at
// its end; nothing in it is shared between operations. The platform it talks to is the caller's:
// each shell passes the platform base it was built for.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "shared_signin/client.h"
#include "shared_signin/record.h"

namespace shared_signin {

struct SigninContext {
  VaultCoordinates vault;
  std::filesystem::path directory;
  std::chrono::milliseconds lock_wait{3000};
  HttpClient client;
  std::string platform_base;  // the https origin of the platform, e.g. "https://app.quarn.example"
  // The wall clock that stamps are written with; replaceable so the stamp rule can be tested.
  std::function<std::int64_t()> clock = now_millis;
};

// The shared vault, the given directory, a wait of 3 s, a new `signin_http_client` and the
// given platform base.
SigninContext make_signin_context(std::string platform_base, std::filesystem::path directory);
// The same with `signin_dir()`.
SigninContext make_signin_context(std::string platform_base);

}  // namespace shared_signin
