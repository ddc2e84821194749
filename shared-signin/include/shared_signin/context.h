#pragma once
// What every shared sign-in operation works on. Built afresh by each operation and dropped at
// its end; nothing in it is shared between operations.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "quarn/build_config.h"
#include "shared_signin/client.h"
#include "shared_signin/record.h"

namespace shared_signin {

struct SigninContext {
  VaultCoordinates vault;
  std::filesystem::path directory;
  std::chrono::milliseconds lock_wait{3000};
  HttpClient client;
  std::string platform_base = quarn::build::kPlatformBase;
  // The wall clock that stamps are written with; replaceable so the stamp rule can be tested.
  std::function<std::int64_t()> clock = now_millis;
};

// The shared vault, the given directory, a wait of 3 s and a new `signin_http_client`.
SigninContext make_signin_context(std::filesystem::path directory);
// The same with `signin_dir()`.
SigninContext make_signin_context();

}  // namespace shared_signin
