#pragma once
// Windows with one webview each, found by label. A handle may be used from any thread: its
// operations run on the main thread and give their result; a closed window answers an error.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "webshell/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace webshell {

struct WindowState;

struct WindowSpec {
  std::string label;
  std::string url;     // the address to load: an external URL, or a path of the local origin
  bool local = false;  // `url` is a path of the local origin ("index.html")
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  // Run in the top frame before the page's own scripts on every load, after the page API.
  std::string init_script;
};

enum class WindowEvent { FocusGained, FocusLost, Resized, CloseRequested, Destroyed };

struct Size {
  double width = 0;
  double height = 0;
};
struct Position {
  double x = 0;
  double y = 0;
};

class Window {
 public:
  explicit Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}

  const std::string& label() const;
  bool is_open() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> focus() const;
  Result<void> close() const;
  Result<void> maximize() const;
  Result<void> unmaximize() const;
  Result<void> set_fullscreen(bool on) const;
  Result<void> set_decorations(bool on) const;
  Result<void> set_size(double width, double height) const;  // inner size, logical pixels
  Result<void> center() const;
  Result<void> toggle_maximize() const;

  Result<std::string> title() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_decorated() const;
  Result<bool> is_resizable() const;
  Result<bool> is_always_on_top() const;
  Result<Size> inner_size() const;   // physical pixels
  Result<Size> outer_size() const;   // physical pixels
  Result<Position> inner_position() const;
  Result<Position> outer_position() const;
  Result<double> scale_factor() const;

  // The webview's current top-level address.
  Result<std::string> url() const;
  Result<void> load_url(const std::string& url) const;
  // Removes cookies, caches and stored site data of the webview's (shared) web context;
  // `done` runs on the main thread once that has finished.
  Result<void> clear_browsing_data(std::function<void()> done = {}) const;
  // Runs `fn` on the main thread with the native webview.
  Result<void> with_webview(std::function<void(WebKitWebView*)> fn) const;

  void on_event(std::function<void(const Window&, WindowEvent)> handler) const;

  const std::shared_ptr<WindowState>& state() const { return state_; }

 private:
  std::shared_ptr<WindowState> state_;
};

}  // namespace webshell
