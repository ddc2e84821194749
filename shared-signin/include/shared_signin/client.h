#pragma once
// The platform's sign-in endpoints over HTTPS (libcurl), and how their replies are classified.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace shared_signin {

inline constexpr char kSigninUserAgent[] = "QuarnDesktop-Signin/0.1.0";
inline constexpr char kSigninPanel[] = "ovik-desktop";

enum class NetError {
  Refused,      // the platform answered 401 or 403
  Unavailable,  // no reply at all, or a status other than 2xx, 401 and 403
  BadReply,     // a 2xx reply whose body is not JSON or lacks a field the endpoint needs
};

std::string_view net_error_word(NetError error);

// One request's outcome as seen on the wire.
struct HttpReply {
  bool answered = false;  // a final status line and its headers arrived
  long status = 0;
  bool complete = false;  // the whole body arrived within the timeout
  std::string body;       // read only for 2xx replies
};

// A blocking HTTPS client. Certificates are verified and redirects are not followed (libcurl's
// defaults). Used by one thread at a time; each sign-in operation makes its own.
class HttpClient {
 public:
  struct Settings {
    long connect_timeout_ms = 0;  // 0: libcurl's default
    long timeout_ms = 30000;      // whole request: connection, reply and body
    std::string user_agent;       // empty: none sent
  };

  explicit HttpClient(Settings settings);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  const Settings& settings() const { return settings_; }

  // POSTs `body` as JSON to `url` with Content-Type application/json, Accept */* and `headers`
  // ("Name: value" lines). A header value holding a control character (other than tab) is not
  // sent at all: the request fails before any connection is made.
  HttpReply post_json(const std::string& url, const nlohmann::json& body,
                      std::span<const std::pair<std::string, std::string>> headers = {});

  // True when libcurl accepted every setting (false for the fallback client).
  bool configured() const;

 private:
  struct Impl;
  Settings settings_;
  std::unique_ptr<Impl> impl_;
};

// Connect timeout 4 s, request timeout 8 s, user agent "QuarnDesktop-Signin/0.1.0"; when libcurl
// refuses these settings, a client with the defaults (30 s, no connect timeout, no user agent).
HttpClient signin_http_client();

// True when `value` may be sent as a header value: no control character other than tab.
bool is_header_value_text(std::string_view value);

// The reply's JSON body, or its classification as a `NetError`.
std::expected<nlohmann::json, NetError> read_json_reply(const HttpReply& reply);

struct ClientSession {
  std::string user_id;
  std::string token;          // access token
  std::string refresh_token;  // secret
};

struct RefreshedSession {
  std::string token;
  std::string refresh_token;
};

// `platform_base` is the https origin of the platform, e.g. "https://app.quarn.example".

// POST /api/sso/ticket {"panel":"ovik-desktop"} with "Authorization: Bearer <access_token>".
// The ticket must be a string of at least 16 bytes.
std::expected<std::string, NetError> request_ticket(HttpClient& client, std::string_view platform_base,
                                                    std::string_view access_token);

// POST /api/sso/client-session {"ticket": ...}: user.id (non-empty string), token, refreshToken.
std::expected<ClientSession, NetError> open_client_session(HttpClient& client, std::string_view platform_base,
                                                           std::string_view ticket);

// POST /api/auth/refresh {"refreshToken": ...}: token and refreshToken, strings of any length.
std::expected<RefreshedSession, NetError> refresh_session(HttpClient& client, std::string_view platform_base,
                                                          std::string_view refresh_token);

// POST /api/auth/logout {"refreshToken": ..., "everywhere": true}; the outcome is not looked at.
void send_logout(HttpClient& client, std::string_view platform_base, std::string_view refresh_token);

}  // namespace shared_signin
