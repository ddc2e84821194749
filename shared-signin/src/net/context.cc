/*
 * Assembles the SigninContext that shared_sign_out works on, with signin_dir() as the directory
 * unless one is given.
 */
#include "shared_signin/context.h"

#include "shared_signin/signin_dir.h"

namespace shared_signin {

SigninContext make_signin_context(std::string platform_base, std::filesystem::path directory) {
  // Each context gets a client of its own, so contexts share no libcurl handle.
  return SigninContext{shared_vault(), std::move(directory), std::chrono::milliseconds(3000), signin_http_client(),
                       std::move(platform_base)};
}

SigninContext make_signin_context(std::string platform_base) {
  return make_signin_context(std::move(platform_base), signin_dir());
}

}  // namespace shared_signin
