/*
 * Builds the GTK top-level windows that each hold one WebKit view, and carries out what callers
 * ask of them through Window handles. A handle shares a WindowState with the application's window
 * list, so it stays usable after the GTK window has gone and then reports kWindowClosed.
 * Operations on the widgets go to the main thread, where open, window and webview are checked and
 * changed. GTK signals flow the other way: static callbacks update the WindowState and pass events
 * to the registered handlers. Destruction ends the cycle by clearing the widget pointers, dropping
 * the state from the list and quitting the main loop after the last window.
 */
#include "webshell/window.h"

#include <gdk/gdk.h>

#include <tuple>

#include "base/glib_ptr.h"
#include "internal.h"
#include "webshell/runtime.h"

namespace webshell {
namespace {

// Runs `op` on the main thread against a live window.
Result<void> on_window(const std::shared_ptr<WindowState>& w, std::function<Result<void>(WindowState&)> op) {
  // The check sits inside the main-thread call, next to `op`, so the window cannot be destroyed
  // between the two. on_destroy clears window and webview together, which is why operations may
  // use w.webview after this test of w->window.
  return call_on_main<void>([&]() -> Result<void> {
    if (!w->open || !w->window) return fail(kWindowClosed);
    return op(*w);
  });
}

// The counterpart of on_window for queries: `op` yields a plain value, so the closed window is the
// only failure added here.
template <class T>
Result<T> read_window(const std::shared_ptr<WindowState>& w, std::function<T(WindowState&)> op) {
  return call_on_main<T>([&]() -> Result<T> {
    if (!w->open || !w->window) return fail(kWindowClosed);
    return op(*w);
  });
}

// Handlers need a Window, but the signal callbacks hold a raw pointer, so the owning shared_ptr is
// looked up in the window list. A state not in the list gets no events: create_window has to add
// it before events matter, and on_destroy has to notify before removing it.
void notify(WindowState& w, WindowEvent event) {
  for (const auto& candidate : w.app->windows) {
    if (candidate.get() != &w) continue;
    const Window handle(candidate);
    const auto handlers = w.handlers;  // a handler may add handlers
    // Handlers run in the order they were added, and one added during this loop first hears the
    // next event. The return follows at once because a handler may open or close windows, which
    // would invalidate the iteration over app->windows.
    for (const auto& h : handlers) h(handle, event);
    return;
  }
}

// A new page starts with no event listeners: those of the page before it are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  // Committed is the stage at which the new page replaces the old one. A load that fails earlier
  // leaves the current page, and so its listeners, in place.
  if (event == WEBKIT_LOAD_COMMITTED) w->app->listeners.erase(w->label);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->focused = true;
  notify(*w, WindowEvent::FocusGained);
  // FALSE lets GTK's own focus handling continue.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->focused = false;
  notify(*w, WindowEvent::FocusLost);
  return FALSE;
}

// Keeps the whole state mask. is_minimized, is_fullscreen and is_always_on_top read it, so their
// answers are as recent as the last of these events.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WindowState*>(data)->gdk_state = event->new_window_state;
  return FALSE;
}

// Ends the wait begun by set_size. After a request for 800x600, an event for 640x480 leaves
// requested_size alone, and the one for 800x600 clears it, after which center() asks GTK for the
// size again.
gboolean on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (w->requested_size && *w->requested_size == std::pair{event->configure.width, event->configure.height})
    w->requested_size.reset();
  notify(*w, WindowEvent::Resized);
  return FALSE;
}

// Handlers are told of the close but have no return value with which to stop it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  notify(*static_cast<WindowState*>(data), WindowEvent::CloseRequested);
  return FALSE;  // let GTK destroy the window
}

// The order matters. Destroyed goes out while the state is still listed and open, so handlers can
// still use the window. Removal from the list comes last because it may free `w`; that is why
// `app` is copied first and `w` is not dereferenced afterwards.
void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  AppState* app = w->app;
  notify(*w, WindowEvent::Destroyed);
  w->open = false;
  // The webview may outlive this state for a moment while GTK takes the window apart.
  if (w->webview) g_signal_handlers_disconnect_by_data(w->webview, w);
  w->window = nullptr;
  w->webview = nullptr;
  w->handlers.clear();
  app->listeners.erase(w->label);
  std::erase_if(app->windows, [w](const auto& p) { return p.get() == w; });
  // The application ends normally once its last window has gone.
  if (app->windows.empty() && app->loop) {
    app->exit_code = 0;
    g_main_loop_quit(app->loop);
  }
}

// Wraps raw RGBA pixels, four bytes each, in a pixbuf, or returns an empty reference if there are
// too few: a 32x32 icon needs 4096 bytes. Zero width is tested separately because the required
// size would then be 0 and even an empty buffer would pass.
base::GRef<GdkPixbuf> icon_pixbuf(const EmbeddedImage& icon) {
  if (icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return {};
  // The bytes are not copied, so the icon's pixel buffer must outlive every use of the pixbuf.
  // Rows are packed without padding, which makes the stride width * 4, or 128 bytes for a width of
  // 32.
  const auto bytes = base::GRef<GBytes>::adopt(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  return base::GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                                static_cast<int>(icon.width) * 4));
}

// A script of the page's own world, or of the named one.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source, const char* world = nullptr) {
  // Frames embedded in the page do not get the script, and document start puts it ahead of the
  // page's own scripts. The two null lists at the end of each call mean no restriction by address.
  constexpr auto kFrames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto kTime = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  const auto script = base::GRef<WebKitUserScript>::adopt(
      world ? webkit_user_script_new_for_world(source.c_str(), kFrames, kTime, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), kFrames, kTime, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace

// Builds and shows a window on the main thread.
Result<Window> App::create_window(WindowSpec spec) {
  // Labels must be unique because page listeners are stored under them. Both label checks come
  // before any GTK or WebKit object is made, so a refusal leaves nothing to undo.
  return call_on_main<Window>([&]() -> Result<Window> {
    AppState& app = *state_;
    if (spec.label.empty()) return fail("a window needs a label");
    if (app.find_window(spec.label)) return fail("a window with the label `" + spec.label + "` already exists");

    auto w = std::make_shared<WindowState>();
    w->label = spec.label;
    w->app = &app;

    auto content = base::GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The transport in its own world; then, in the page's world, the page API first so that
    // later scripts can use it.
    add_top_frame_script(content.get(), app.ipc_world, kIpcWorld);
    add_top_frame_script(content.get(), app.page_api);
    if (!spec.init_script.empty()) add_top_frame_script(content.get(), spec.init_script);
    if (app.ipc_guard) webkit_user_content_manager_add_filter(content.get(), app.ipc_guard.get());
    attach_ipc(app, w, content.get());

    // The context and content manager can only be given at construction, so scripts, filter and
    // IPC are attached to the manager beforehand and are in force for the first page. The new
    // widget's floating reference is taken over by the window in gtk_container_add.
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context,
                                                 "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    webkit_settings_set_enable_developer_extras(settings, app.config.developer_tools);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.width), static_cast<int>(spec.height));
    if (spec.min_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(spec.min_size->first);
      hints.min_height = static_cast<int>(spec.min_size->second);
      // Remembered so that set_size can predict the size GTK will really grant.
      w->min_size = {hints.min_width, hints.min_height};
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (const auto icon = icon_pixbuf(app.config.icon)) gtk_window_set_icon(window, icon.get());
    // With spec.focus off, the window appears without taking the keyboard, yet accept_focus still
    // lets the user focus it later.
    gtk_window_set_focus_on_map(window, spec.focus);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    // Showing the window does not show its child, so the view is made visible here, even for a
    // window that starts hidden.
    gtk_widget_show(GTK_WIDGET(webview));

    w->window = window;
    w->webview = webview;
    // The callbacks get a raw pointer, which is valid because app.windows owns the state until
    // on_destroy removes it. Connecting and listing come before maximizing, loading and showing,
    // so the events these cause reach the state.
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), w.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w.get());
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), w.get());
    app.windows.push_back(w);

    if (spec.maximized) gtk_window_maximize(window);
    if (spec.local) {
      std::string path = spec.url;
      // A local address is a path below kLocalOrigin: "index.html" becomes "/index.html", and an
      // empty one becomes "/".
      if (!path.starts_with("/")) path = "/" + path;
      webkit_web_view_load_uri(webview, (std::string(kLocalOrigin) + path).c_str());
    } else {
      webkit_web_view_load_uri(webview, spec.url.c_str());
    }
    // A hidden window still loads its page, and show() can reveal it later.
    if (spec.visible) {
      gtk_widget_show(GTK_WIDGET(window));
      if (spec.focus) {
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(webview));
      }
    }
    return Window(w);
  });
}

// These two read the shared state directly, without going through the main thread, and keep
// working after the window is closed.
const std::string& Window::label() const { return state_->label; }
bool Window::is_open() const { return state_->open; }

Result<void> Window::show() const {
  return on_window(state_, [](WindowState& w) -> Result<void> {
    gtk_widget_show(GTK_WIDGET(w.window));
    return {};
  });
}

Result<void> Window::hide() const {
  return on_window(state_, [](WindowState& w) -> Result<void> {
    gtk_widget_hide(GTK_WIDGET(w.window));
    return {};
  });
}

Result<void> Window::focus() const {
  return on_window(state_, [](WindowState& w) -> Result<void> {
    gtk_window_present(w.window);
    // Presenting raises the window; grabbing focus then sends key presses to the page.
    if (w.webview) gtk_widget_grab_focus(GTK_WIDGET(w.webview));
    return {};
  });
}

Result<void> Window::close() const {
  return on_window(state_, [](WindowState& w) -> Result<void> {
    // This acts like the title bar's close button: the delete event reaches on_delete, then GTK
    // destroys the window. Success means the close was requested, and is_open() stays true until
    // on_destroy has run.
    gtk_window_close(w.window);
    return {};
  });
}

Result<void> Window::maximize() const {
  return on_window(state_, [](WindowState& w) -> Result<void> {
    gtk_window_maximize(w.window);
    return {};
  });
}

Result<void> Window::unmaximize() const {
  return on_window(state_, [](WindowState& w) -> Result<void> {
    gtk_window_unmaximize(w.window);
    return {};
  });
}

Result<void> Window::toggle_maximize() const {
  return on_window(state_, [](WindowState& w) -> Result<void> {
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
    return {};
  });
}

// The window manager carries out the change later, so is_fullscreen() follows only once
// on_window_state has received the new mask.
Result<void> Window::set_fullscreen(bool on) const {
  return on_window(state_, [on](WindowState& w) -> Result<void> {
    if (on)
      gtk_window_fullscreen(w.window);
    else
      gtk_window_unfullscreen(w.window);
    return {};
  });
}

Result<void> Window::set_decorations(bool on) const {
  return on_window(state_, [on](WindowState& w) -> Result<void> {
    gtk_window_set_decorated(w.window, on);
    return {};
  });
}

Result<void> Window::set_size(double width, double height) const {
  return on_window(state_, [width, height](WindowState& w) -> Result<void> {
    // Adding 0.5 before truncating rounds to the nearest pixel: 799.4 gives 799 and 800.5 gives
    // 801. These are GTK's logical pixels, whereas inner_size() reports scaled ones, so 800x600 at
    // scale factor 2 reads back as 1600x1200.
    const int wi = static_cast<int>(width + 0.5), hi = static_cast<int>(height + 0.5);
    gtk_window_resize(w.window, wi, hi);
    // The resize takes effect later, and until then GTK reports the old size. The expected size is
    // kept for center(), raised to the minimum: asking for width 300 with a minimum of 400 records
    // 400, the value the configure event can match.
    w.requested_size = std::pair{std::max(wi, w.min_size.first), std::max(hi, w.min_size.second)};
    return {};
  });
}

Result<void> Window::center() const {
  return on_window(state_, [](WindowState& w) -> Result<void> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    // A window not yet realized has no GdkWindow, so the primary monitor stands in. A display may
    // name no primary one, hence the fallback to monitor 0.
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return fail("no monitor to center the window on");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    // A pending set_size wins over GTK's current answer, so centering straight after a resize uses
    // the new size.
    if (w.requested_size)
      std::tie(width, height) = *w.requested_size;
    else
      gtk_window_get_size(w.window, &width, &height);
    // The work area leaves out panels and has its own origin. With an area starting at x 1920 and
    // 1920 wide, an 800-wide window goes to 1920 + 560 = 2480. A window larger than the area gets
    // offset 0, keeping its top left corner on screen.
    gtk_window_move(w.window, area.x + std::max(0, (area.width - width) / 2),
                    area.y + std::max(0, (area.height - height) / 2));
    return {};
  });
}

Result<std::string> Window::title() const {
  return read_window<std::string>(state_, [](WindowState& w) {
    const char* t = gtk_window_get_title(w.window);
    // GTK returns null when no title is set, which becomes an empty string rather than a failure.
    return std::string(t ? t : "");
  });
}

Result<bool> Window::is_visible() const {
  // This is the widget's shown flag, so a window that is merely covered by others still counts as
  // visible.
  return read_window<bool>(state_, [](WindowState& w) { return gtk_widget_get_visible(GTK_WIDGET(w.window)) != 0; });
}
Result<bool> Window::is_focused() const {
  return read_window<bool>(state_, [](WindowState& w) { return gtk_window_is_active(w.window) != 0; });
}
Result<bool> Window::is_maximized() const {
  return read_window<bool>(state_, [](WindowState& w) { return gtk_window_is_maximized(w.window) != 0; });
}
Result<bool> Window::is_minimized() const {
  return read_window<bool>(state_, [](WindowState& w) { return (w.gdk_state & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}
Result<bool> Window::is_fullscreen() const {
  return read_window<bool>(state_, [](WindowState& w) { return (w.gdk_state & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
}
Result<bool> Window::is_decorated() const {
  return read_window<bool>(state_, [](WindowState& w) { return gtk_window_get_decorated(w.window) != 0; });
}
Result<bool> Window::is_resizable() const {
  return read_window<bool>(state_, [](WindowState& w) { return gtk_window_get_resizable(w.window) != 0; });
}
Result<bool> Window::is_always_on_top() const {
  return read_window<bool>(state_, [](WindowState& w) { return (w.gdk_state & GDK_WINDOW_STATE_ABOVE) != 0; });
}

Result<double> Window::scale_factor() const {
  return read_window<double>(state_, [](WindowState& w) {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
  });
}

Result<Size> Window::inner_size() const {
  return read_window<Size>(state_, [](WindowState& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    // GTK measures in logical pixels; multiplying by the scale factor gives device pixels. The
    // other size and position queries do the same.
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    return Size{width * scale, height * scale};
  });
}

Result<Size> Window::outer_size() const {
  return read_window<Size>(state_, [](WindowState& w) {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    // The frame extents include the window manager's decorations. Before the window is realized
    // there is no frame to measure, so the size without them is returned.
    if (gdk_window) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      return Size{frame.width * scale, frame.height * scale};
    }
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return Size{width * scale, height * scale};
  });
}

Result<Position> Window::inner_position() const {
  return read_window<Position>(state_, [](WindowState& w) {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    int x = 0, y = 0;
    // The origin is that of the content in root coordinates, while outer_position() starts from
    // the frame. Without a GdkWindow both report 0, 0 as a success.
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window))) gdk_window_get_origin(gdk_window, &x, &y);
    return Position{x * scale, y * scale};
  });
}

Result<Position> Window::outer_position() const {
  return read_window<Position>(state_, [](WindowState& w) {
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk_window, &frame);
      return Position{frame.x * scale, frame.y * scale};
    }
    return Position{};
  });
}

Result<std::string> Window::url() const {
  return call_on_main<std::string>([&]() -> Result<std::string> {
    if (!state_->open || !state_->webview) return fail(kWindowClosed);
    const char* uri = webkit_web_view_get_uri(state_->webview);
    // WebKit has no address until something has been loaded, and a std::string must not be built
    // from null.
    if (!uri) return fail("the webview has no address");
    return std::string(uri);
  });
}

Result<void> Window::load_url(const std::string& url) const {
  return on_window(state_, [&url](WindowState& w) -> Result<void> {
    webkit_web_view_load_uri(w.webview, url.c_str());
    return {};
  });
}

Result<void> Window::clear_browsing_data(std::function<void()> done) const {
  return on_window(state_, [&done](WindowState& w) -> Result<void> {
    // The data manager belongs to the web context, which create_window takes from the application,
    // so clearing through one window affects its sibling windows too.
    WebKitWebContext* context = webkit_web_view_get_context(w.webview);
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    // The clear finishes after this function has returned, so the callback moves to the heap and
    // the completion lambda's unique_ptr frees it. If the window is already closed, nothing starts
    // and `done` is not called. The time span of 0 passed below means data of any age.
    auto* pending = new std::function<void()>(std::move(done));
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
          // A failed clear leaves the data; the caller goes on.
          base::GErrorPtr error;
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, base::out(error));
          // An empty `done` is allowed; calling it unchecked would throw.
          if (*then) (*then)();
        },
        pending);
    return {};
  });
}

Result<void> Window::with_webview(std::function<void(WebKitWebView*)> fn) const {
  return on_window(state_, [&fn](WindowState& w) -> Result<void> {
    // `fn` runs on the main thread and gets a borrowed pointer, which it should not keep: the view
    // goes away with the window.
    fn(w.webview);
    return {};
  });
}

// Handlers are added on the main thread, the same one notify copies them on, so the list needs no
// lock. On a closed window the handler is silently dropped, since on_destroy has already cleared
// the list and no more events will come.
void Window::on_event(std::function<void(const Window&, WindowEvent)> handler) const {
  (void)run_on_main([&] {
    if (state_->open) state_->handlers.push_back(std::move(handler));
  });
}

}  // namespace webshell
