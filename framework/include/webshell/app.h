#pragma once
// The application: the GTK loop, its windows, managed state, events and exit.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "webshell/acl.h"
#include "webshell/assets.h"
#include "webshell/ipc.h"
#include "webshell/result.h"
#include "webshell/window.h"

namespace webshell {

struct AppState;

// What the application is built from; read-only once the application runs.
struct AppConfig {
  std::string identifier;    // names the data and cache folders
  std::string product_name;
  std::string version;
  EmbeddedImage icon{};      // every window's icon
  AssetLookup assets;        // pages of the local origin
  std::shared_ptr<const GrantTable> grants;
  bool developer_tools = false;  // web inspector available (debug builds)
};

class App : public std::enable_shared_from_this<App> {
 public:
  explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  // Managed state: at most one value per type.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return manage_erased(typeid(T), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(typeid(T)));
  }

  Result<Window> create_window(WindowSpec spec);
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;

  // Delivers an event to the pages of every window that listen for it, the payload's keys
  // reaching the page in the order they were inserted.
  void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const;

  // Ends the event loop with `code`, from any thread. False when the loop is already gone.
  bool exit(int code) const;

  const AppConfig& config() const;

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_erased(std::type_index type) const;
  std::shared_ptr<AppState> state_;
};

using SetupStep = std::function<Result<void>(App&)>;

class AppBuilder {
 public:
  AppBuilder& config(AppConfig config);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupStep step);
  // Runs on the main thread once the window system is up, before the web engine starts: for
  // work that may overlap the engine's start but must not happen when the application cannot
  // start at all.
  AppBuilder& on_display_ready(std::function<void()> hook);
  // Builds the application and runs its loop on the calling (main) thread. Gives the loop's
  // exit status, or the error that kept the application from being built.
  Result<int> run();

 private:
  AppConfig config_;
  InvokeHandler handler_;
  SetupStep setup_;
  std::function<void()> display_ready_;
};

}  // namespace webshell
