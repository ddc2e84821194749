#pragma once
// Address helpers of the sign-in hand-off. Pure functions.
#include <string>
#include <string_view>


namespace shared_signin {

// Every byte except ASCII letters, digits and - . _ ~ becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// The path, query and fragment of an address, beginning with exactly one "/".
std::string relative_path(std::string_view address);

// <platform_base>/api/sso/session?ticket=<ticket>&next=<next>, both percent-encoded.
std::string handoff_url(std::string_view ticket, std::string_view next, std::string_view platform_base);

}  // namespace shared_signin
