/*
 * Sends JSON POST requests over a reusable libcurl handle and turns the replies into sign-in
 * results or a NetError. An endpoint function builds the URL and body, post_json runs the transfer
 * while on_header and on_body fill a Transfer on its stack, and read_json_reply sorts the outcome
 * before members are picked out. send_logout stops after the transfer and ignores the reply.
 * Successive calls on a client share its handle, so they must not overlap.
 */
#include "shared_signin/client.h"

#include <mutex>

#include <curl/curl.h>

namespace shared_signin {
namespace {

using json = nlohmann::json;

// call_once also makes a concurrent first constructor wait until the global setup has finished.
void ensure_curl_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The && chain skips the remaining options after the first failure, so true means that each
// requested option was accepted. post_json has to call this again after a reset, which clears
// these options too.
bool apply_settings(CURL* handle, const HttpClient::Settings& settings) {
  bool ok = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, settings.timeout_ms) == CURLE_OK;
  // At zero or below the option stays unset and libcurl's default connect timeout applies.
  if (settings.connect_timeout_ms > 0) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms) == CURLE_OK;
  }
  if (!settings.user_agent.empty()) {
    ok = ok && curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.user_agent.c_str()) == CURLE_OK;
  }
  return ok;
}

// libcurl does not copy a header list, so this owner must outlive the transfer that uses it.
// Copying is deleted because two owners would free the same nodes.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    // A failed append leaves the old list intact, and the destructor still frees it.
    if (!grown) return false;
    list = grown;
    return true;
  }
};

struct Transfer {
  CURL* handle = nullptr;
  HttpReply reply;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Sees the status as soon as the header block ends: a reply that is not 2xx is stopped there, so
// its body is never read, and a 2xx whose body later stalls is told apart from no reply at all.
extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // libcurl passes one header line per call, so a bare line ending marks the end of a block.
  // Returning length lets the transfer go on.
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  if (curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return length;
  if (status < 200) return length;  // an interim 1xx block; the final reply follows
  // Recorded before the abort below: a 404 ends up answered, with its status kept, but not
  // complete.
  transfer->reply.answered = true;
  transfer->reply.status = status;
  return is_success(status) ? length : 0;  // 0 aborts the transfer
}

// Returning a short count makes curl_easy_perform fail, so a 2xx body that could not be stored is
// reported as BadReply.
extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    transfer->reply.body.append(data, length);
  } catch (...) {
    return 0;  // out of memory: stop the transfer rather than throw through libcurl
  }
  return length;
}

// The two parts are joined as they are, so a base ending in "/" gives a double slash in the URL.
std::expected<json, NetError> post_endpoint(HttpClient& client, std::string_view base, std::string_view path,
                                            const json& body,
                                            std::span<const std::pair<std::string, std::string>> headers = {}) {
  std::string url(base);
  url.append(path);
  return read_json_reply(client.post_json(url, body, headers));
}

// The result points into the object and is valid only while that object lives unchanged; callers
// copy the text out. Null stands alike for a non-object, an absent name and a value that is not a
// string.
const std::string* string_member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

// A moved-from client has a null impl_, which configured and post_json check before touching the
// handle.
struct HttpClient::Impl {
  CURL* handle = nullptr;
  bool configured = false;
  ~Impl() {
    if (handle) curl_easy_cleanup(handle);
  }
};

std::string_view net_error_word(NetError error) {
  switch (error) {
    case NetError::Refused: return "refused";
    case NetError::Unavailable: return "unavailable";
    case NetError::BadReply: break;
  }
  // Also reached by a value outside the enumerators; having no default label lets the compiler
  // warn when a new one is not handled.
  return "bad-reply";
}

HttpClient::HttpClient(Settings settings) : settings_(std::move(settings)), impl_(std::make_unique<Impl>()) {
  // Must precede curl_easy_init, which would otherwise do the global setup itself, outside the
  // once_flag.
  ensure_curl_global_init();
  impl_->handle = curl_easy_init();
  // Failure is recorded rather than thrown. post_json does not consult this flag; it applies the
  // settings afresh and gives up if that fails.
  impl_->configured = impl_->handle && apply_settings(impl_->handle, settings_);
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

bool HttpClient::configured() const { return impl_ && impl_->configured; }

HttpReply HttpClient::post_json(const std::string& url, const json& body,
                                std::span<const std::pair<std::string, std::string>> headers) {
  Transfer transfer;
  if (!impl_ || !impl_->handle) return transfer.reply;
  // Names and values are checked before a header line is built, since a CR or LF inside one could
  // start an extra header.
  for (const auto& [name, value] : headers) {
    if (!is_header_value_text(name) || !is_header_value_text(value)) return transfer.reply;  // nothing sent
  }
  HeaderList list;
  bool ok = list.add("Content-Type: application/json") && list.add("Accept: */*");
  for (const auto& [name, value] : headers) ok = ok && list.add(name + ": " + value);
  if (!ok) return transfer.reply;

  // Invalid UTF-8 becomes U+FFFD here; the default strict handler would throw.
  const std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);
  CURL* handle = impl_->handle;
  curl_easy_reset(handle);  // keeps the connection cache, clears the previous request's options
  transfer.handle = handle;
  ok = apply_settings(handle, settings_);
  ok = ok && curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK;
  // The size must be set before COPYPOSTFIELDS, which copies that many bytes during the call;
  // without it libcurl would measure the text with strlen.
  ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, payload.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.list) == CURLE_OK;
  // Keeps a proxy's CONNECT response away from on_header, which could otherwise take its status
  // for the endpoint's.
  ok = ok && curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (!ok) {
    // Some options may already point at the local list and transfer, which are about to be
    // destroyed.
    curl_easy_reset(handle);
    return HttpReply{};
  }
  const CURLcode code = curl_easy_perform(handle);
  // Covers a successful transfer for which on_header recorded no status; a code below 200 still
  // leaves the reply unanswered.
  if (code == CURLE_OK && !transfer.reply.answered) {
    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200) {
      transfer.reply.answered = true;
      transfer.reply.status = status;
    }
  }
  // A 401 aborted by on_header and a 200 whose body timed out are both answered but incomplete;
  // only the status tells them apart.
  transfer.reply.complete = code == CURLE_OK && transfer.reply.answered;
  curl_easy_reset(handle);  // drops the pointers into this call's header list and transfer
  return std::move(transfer.reply);
}

// If libcurl refuses any of the sign-in settings, a client with default Settings is returned
// instead, and its own configured state is not examined here.
HttpClient signin_http_client() {
  HttpClient client(HttpClient::Settings{4000, 8000, kSigninUserAgent});
  if (client.configured()) return client;
  return HttpClient(HttpClient::Settings{});
}

bool is_header_value_text(std::string_view value) {
  // Reading bytes as unsigned keeps those from 0x80 up out of the control range, so UTF-8 text
  // passes. Tab is the one control character accepted, and empty text passes too.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Status is judged before completeness because a non-2xx reply is cut short on purpose. Thus 403
// gives Refused, 500 gives Unavailable, and a 200 with a truncated, empty or non-JSON body gives
// BadReply.
std::expected<json, NetError> read_json_reply(const HttpReply& reply) {
  if (!reply.answered) return std::unexpected(NetError::Unavailable);
  if (reply.status == 401 || reply.status == 403) return std::unexpected(NetError::Refused);
  if (!is_success(reply.status)) return std::unexpected(NetError::Unavailable);
  if (!reply.complete) return std::unexpected(NetError::BadReply);
  json value = json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(NetError::BadReply);
  return value;
}

std::expected<std::string, NetError> request_ticket(HttpClient& client, std::string_view platform_base,
                                                    std::string_view access_token) {
  // Checked here as well as in post_json: a token that cannot be a header value is never sent.
  if (!is_header_value_text(access_token)) return std::unexpected(NetError::Unavailable);
  const std::pair<std::string, std::string> auth{"Authorization", "Bearer " + std::string(access_token)};
  // The span refers to the local auth pair, which has to live until this call returns.
  const auto reply = post_endpoint(client, platform_base, "/api/sso/ticket", json{{"panel", kSigninPanel}},
                                   std::span(&auth, 1));
  if (!reply) return std::unexpected(reply.error());
  const std::string* ticket = string_member(*reply, "ticket");
  // A ticket of 15 bytes or fewer is treated like an absent one.
  if (!ticket || ticket->size() < 16) return std::unexpected(NetError::BadReply);
  return *ticket;
}

std::expected<ClientSession, NetError> open_client_session(HttpClient& client, std::string_view platform_base,
                                                           std::string_view ticket) {
  const auto reply = post_endpoint(client, platform_base, "/api/sso/client-session",
                                   json{{"ticket", std::string(ticket)}});
  if (!reply) return std::unexpected(reply.error());
  // find is called only on an object. Otherwise end() merely gives user a value, and the next
  // check returns before it is dereferenced.
  const auto user = reply->is_object() ? reply->find("user") : reply->end();
  if (!reply->is_object() || user == reply->end()) return std::unexpected(NetError::BadReply);
  // A "user" that is not an object needs no check of its own: string_member returns null for it.
  const std::string* id = string_member(*user, "id");
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return std::unexpected(NetError::BadReply);
  return ClientSession{*id, *token, *refresh};
}

std::expected<RefreshedSession, NetError> refresh_session(HttpClient& client, std::string_view platform_base,
                                                          std::string_view refresh_token) {
  const auto reply = post_endpoint(client, platform_base, "/api/auth/refresh",
                                   json{{"refreshToken", std::string(refresh_token)}});
  if (!reply) return std::unexpected(reply.error());
  const std::string* token = string_member(*reply, "token");
  const std::string* refresh = string_member(*reply, "refreshToken");
  // Both tokens are required, so a reply carrying just one yields BadReply rather than a
  // half-filled session.
  if (!token || !refresh) return std::unexpected(NetError::BadReply);
  return RefreshedSession{*token, *refresh};
}

// Best effort: the outcome is dropped, and shared_sign_out goes on to delete the stored record
// whatever the server answered.
void send_logout(HttpClient& client, std::string_view platform_base, std::string_view refresh_token) {
  std::string url(platform_base);
  url.append("/api/auth/logout");
  (void)client.post_json(url, json{{"refreshToken", std::string(refresh_token)}, {"everywhere", true}});
}

}  // namespace shared_signin
