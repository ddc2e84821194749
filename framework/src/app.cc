/*
 * Builds and runs the application: run() initialises GTK, creates the shared state, web context,
 * transport script and request guard, then blocks in the main loop until something quits it. The
 * set-up step is queued as an idle callback, so it runs inside that loop. App methods reach the
 * same state from other threads by carrying window work to the main thread, while managed values
 * are guarded by a mutex instead.
 */
#include "webshell/app.h"

#include <glib/gstdio.h>

#include <random>
#include <utility>

#include "base/glib_ptr.h"
#include "internal.h"
#include "webshell/runtime.h"

namespace webshell {

namespace detail {
extern const std::string_view page_api_script;
extern const std::string_view ipc_world_script;
}

namespace {

// 128 random bits, hex-encoded, from the kernel's generator.
std::string random_key() {
  // Four 32-bit words give 32 hex digits. Each word is written lowest digit first, so 0x1234ABCD
  // becomes "dcba4321"; the order does not matter for a key.
  std::random_device device;
  std::string key;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int j = 0; j < 8; ++j) {
      key += kHex[word & 0xF];
      word >>= 4;
    }
  }
  return key;
}

// Replaces the first occurrence only, and leaves the script unchanged when the placeholder is
// absent.
void replace_placeholder(std::string& script, std::string_view placeholder, std::string_view value) {
  const auto at = script.find(placeholder);
  if (at != std::string::npos) script.replace(at, placeholder.size(), value);
}

// The transport script with this run's key, the pages whose large calls may go as a request
// body, and the message bound the native side applies.
std::string ipc_world_script(const std::string& key, const std::vector<std::string>& body_pages) {
  std::string script(detail::ipc_world_script);
  replace_placeholder(script, "__WEBSHELL_IPC_KEY__", key);
  // The JSON dump puts the pages into the script as an array literal, with quoting already done.
  replace_placeholder(script, "__WEBSHELL_BODY_PAGES__", nlohmann::json(body_pages).dump());
  replace_placeholder(script, "__WEBSHELL_MAX_MESSAGE__", std::to_string(kMaxIpcMessageBytes));
  replace_placeholder(script, "__WEBSHELL_TOO_LARGE__", kIpcTooLarge);
  return script;
}

// One web context for every window, with persistent site data so cookies survive a restart.
WebKitWebContext* make_web_context(const AppConfig& config) {
  base::GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), config.identifier.c_str(), nullptr));
  base::GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), config.identifier.c_str(), nullptr));
  // Both directories are readable by the owner only, and the data directory has to exist before
  // the cookie database can be created in it.
  g_mkdir_with_parents(data_dir.get(), 0700);
  g_mkdir_with_parents(cache_dir.get(), 0700);
  auto manager = base::GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
  base::GCharPtr cookies(g_build_filename(data_dir.get(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.get(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

}  // namespace

// The list can hold windows that are already closed; these are skipped, so their label finds
// nothing. The list is read without a lock, which is why App::window() calls this through
// run_on_main.
std::shared_ptr<WindowState> AppState::find_window(std::string_view label) const {
  for (const auto& w : windows)
    if (w->label == label && w->open) return w;
  return nullptr;
}

// Invalid UTF-8 is replaced rather than making dump() throw, so a command that returns odd bytes
// still gets an answer.
std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first character carries the outcome: a value {"a":1} becomes 1{"a":1}, a null value 1null,
// and an error "no" becomes 0no.
std::string reply_text(const CommandAnswer& answer) {
  return answer ? "1" + compact_json(*answer) : "0" + answer.error().message;
}

// The first value stored for a type stays; a second one for the same type is discarded and gives
// false.
bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_->managed_mutex);
  return state_->managed.emplace(type, std::move(value)).second;
}

// The returned pointer shares ownership, so the value stays usable after the lock is released.
std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(state_->managed_mutex);
  const auto it = state_->managed.find(type);
  return it == state_->managed.end() ? nullptr : it->second;
}

// The result of run_on_main is dropped on purpose: once the loop has ended the lambda does not
// run, and the caller simply gets no window.
std::optional<Window> App::window(std::string_view label) const {
  std::optional<Window> found;
  const std::string wanted(label);
  (void)run_on_main([&] {
    if (auto w = state_->find_window(wanted)) found.emplace(w);
  });
  return found;
}

std::vector<Window> App::windows() const {
  std::vector<Window> all;
  (void)run_on_main([&] {
    for (const auto& w : state_->windows)
      if (w->open) all.emplace_back(w);
  });
  return all;
}

void App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const {
  // The page receives the payload as an object literal, whose keys keep the order written here.
  post_to_main([state = state_, name = std::string(event),
                text = payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)] {
    // Iterates over a copy, so a window added or removed during delivery cannot invalidate the
    // loop.
    for (const auto& w : std::vector(state->windows)) deliver_event(*state, *w, name, text);
  });
}

bool App::exit(int code) const {
  // Without a running loop there is nothing to quit, and the code is not recorded.
  if (!state_->loop_running) return false;
  // Stored before the quit is posted, so run() finds it when the loop returns.
  state_->exit_code = code;
  post_to_main([state = state_] {
    if (state->loop) g_main_loop_quit(state->loop);
  });
  return true;
}

const AppConfig& App::config() const { return state_->config; }

AppBuilder& AppBuilder::config(AppConfig config) {
  config_ = std::move(config);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}
AppBuilder& AppBuilder::on_display_ready(std::function<void()> hook) {
  display_ready_ = std::move(hook);
  return *this;
}

Result<int> AppBuilder::run() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialize GTK (is there a display?)");
  detail::mark_main_thread();
  // The exchange empties the member, so the hook and whatever it captured are gone after this one
  // call.
  if (display_ready_) std::exchange(display_ready_, nullptr)();

  auto state = std::make_shared<AppState>();
  // The configuration and handler are moved out, which leaves the builder without them for a
  // second run.
  state->config = std::move(config_);
  state->handler = std::move(handler_);
  state->ipc_key = random_key();
  state->page_api = std::string(detail::page_api_script);

  auto app = std::make_shared<App>(state);
  state->self = app;

  state->context = make_web_context(state->config);
  register_local_scheme(*state, state->context);
  // Made before any window exists, so that no page ever loads without it.
  {
    base::GCharPtr rules_dir(g_build_filename(g_get_user_cache_dir(), state->config.identifier.c_str(), "content-rules", nullptr));
    // The same list feeds the transport script and the guard rules, so the pages that send large
    // calls as a request body are the ones the guard is built for.
    const auto body_pages = ipc_body_pages(state->config.grants.get());
    state->ipc_world = ipc_world_script(state->ipc_key, body_pages);
    state->ipc_guard = make_ipc_guard(ipc_guard_rules(body_pages), rules_dir.get());
  }
  state->loop = g_main_loop_new(nullptr, FALSE);
  state->loop_running = true;

  // The set-up step runs once the loop is ready, on the main thread.
  Result<void> setup_result;
  // Stays false if the loop quits before the step has run; setup_result itself starts out as
  // success.
  bool setup_done = false;
  auto step = std::move(setup_);
  struct SetupCall {
    std::function<void()> fn;
  };
  // The lambda borrows locals of run() by reference, which holds because it is called from
  // g_main_loop_run below, while this frame is still alive.
  auto* call = new SetupCall{[&] {
    if (step) setup_result = step(*app);
    // Releases the step's captures as soon as it has finished, instead of holding them for the
    // whole session.
    step = nullptr;
    setup_done = true;
    if (!setup_result) g_main_loop_quit(state->loop);
  }};
  // High priority puts the step ahead of sources at default priority. Returning G_SOURCE_REMOVE
  // makes it run once, and the destroy callback then frees `call`.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        static_cast<SetupCall*>(data)->fn();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<SetupCall*>(data); });

  g_main_loop_run(state->loop);
  // From here exit() answers false, and marking the loop as ended makes later run_on_main calls
  // fail instead of waiting.
  state->loop_running = false;
  detail::mark_loop_ended();
  // A failed set-up step takes precedence over any exit code.
  if (setup_done && !setup_result) return std::unexpected(setup_result.error());
  return state->exit_code.load();
}

}  // namespace webshell
