// Window queries for pages, with real values from GTK; sizes and positions in physical pixels.
// Commands that change a window are here too, but no grant of the shell names them.
#include <gdk/gdk.h>

#include <cmath>

#include "base/glib_ptr.h"
#include "core/core_commands.h"
#include "webshell/args.h"
#include "webshell/runtime.h"

namespace webshell {
namespace {

// The clamp comes before the cast because a negative number would wrap to a huge unsigned one.
// Halves round up: 99.5 becomes 100 and -3 becomes 0.
nlohmann::json size_json(double width, double height) {
  return {{"width", static_cast<std::uint32_t>(std::lround(std::max(0.0, width)))},
          {"height", static_cast<std::uint32_t>(std::lround(std::max(0.0, height)))}};
}
nlohmann::json position_json(double x, double y) {
  // Positions stay signed, since a monitor or window may lie left of or above the origin. lround
  // rounds halves away from zero, so -10.5 becomes -11.
  return {{"x", static_cast<std::int32_t>(std::lround(x))}, {"y", static_cast<std::int32_t>(std::lround(y))}};
}

// GDK gives monitors in logical pixels; pages get physical ones.
nlohmann::json monitor_json(GdkMonitor* monitor) {
  // Each monitor is converted with its own scale: 1920x1080 at scale 2 is answered as 3840x2160,
  // and an x of 1920 as 3840.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // The string belongs to the monitor and is not freed here. It may be null, and the name is then
  // JSON null.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? nlohmann::json(model) : nlohmann::json()},
          {"size", size_json(geometry.width * scale, geometry.height * scale)},
          {"position", position_json(geometry.x * scale, geometry.y * scale)},
          {"scaleFactor", static_cast<double>(scale)},
          {"workArea",
           {{"position", position_json(work.x * scale, work.y * scale)},
            {"size", size_json(work.width * scale, work.height * scale)}}}};
}

// Runs `read` against the live GTK window of the target (these commands run on the main thread).
template <class F>
CommandAnswer with_gtk_window(AppState& app, const CommandCall& call, F read) {
  // Callbacks passed in here may use w.window without a test: a failed lookup or a closed window
  // is answered before `read` runs. Unlike with_webview it does not ask for a webview.
  auto window = target_window(app, call);
  if (!window) return std::unexpected(window.error());
  const auto& state = window->state();
  if (!state->open || !state->window) return fail(kWindowClosed);
  return read(*state);
}

GdkDisplay* display_of(WindowState& w) { return gtk_widget_get_display(GTK_WIDGET(w.window)); }

// A command that is one call of the Window handle without arguments.
template <auto Method>
CommandAnswer window_call(AppState& app, CommandCall& call) {
  auto window = target_window(app, call);
  if (!window) return std::unexpected(window.error());
  return as_answer(((*window).*Method)());
}

// Passes a failure on unchanged, so the four size and position commands need to handle only the
// window lookup themselves.
CommandAnswer size_answer(const Result<Size>& size) {
  if (!size) return std::unexpected(size.error());
  return size_json(size->width, size->height);
}
CommandAnswer position_answer(const Result<Position>& position) {
  if (!position) return std::unexpected(position.error());
  return position_json(position->x, position->y);
}

CommandAnswer inner_size(AppState& app, CommandCall& call) {
  auto window = target_window(app, call);
  // Goes through the Window handle, not with_gtk_window, so a failure of the query arrives in its
  // Result and size_answer passes it on.
  return window ? size_answer(window->inner_size()) : std::unexpected(window.error());
}
CommandAnswer outer_size(AppState& app, CommandCall& call) {
  auto window = target_window(app, call);
  return window ? size_answer(window->outer_size()) : std::unexpected(window.error());
}
CommandAnswer inner_position(AppState& app, CommandCall& call) {
  auto window = target_window(app, call);
  return window ? position_answer(window->inner_position()) : std::unexpected(window.error());
}
CommandAnswer outer_position(AppState& app, CommandCall& call) {
  auto window = target_window(app, call);
  return window ? position_answer(window->outer_position()) : std::unexpected(window.error());
}

CommandAnswer is_closable(AppState& app, CommandCall& call) {
  // gboolean is an int; comparing with FALSE makes the answer a JSON true or false and not a
  // number. The same goes for the queries below.
  return with_gtk_window(app, call, [](WindowState& w) -> CommandAnswer { return gtk_window_get_deletable(w.window) != FALSE; });
}
CommandAnswer is_enabled(AppState& app, CommandCall& call) {
  return with_gtk_window(app, call,
                         [](WindowState& w) -> CommandAnswer { return gtk_widget_get_sensitive(GTK_WIDGET(w.window)) != FALSE; });
}
// GTK has no separate switch for the maximize button: a window that can be resized can be
// maximized.
CommandAnswer is_maximizable(AppState& app, CommandCall& call) {
  return with_gtk_window(app, call, [](WindowState& w) -> CommandAnswer { return gtk_window_get_resizable(w.window) != FALSE; });
}
// Normal top-level windows can always be iconified under GTK; dialogs, menus and the like not.
CommandAnswer is_minimizable(AppState& app, CommandCall& call) {
  return with_gtk_window(app, call, [](WindowState& w) -> CommandAnswer {
    // Reads only the type hint, so the answer says what kind of window this is, not whether it is
    // iconified now.
    return gtk_window_get_type_hint(w.window) == GDK_WINDOW_TYPE_HINT_NORMAL;
  });
}

// "dark" when the GTK settings ask for a dark variant or name a dark theme, else "light".
CommandAnswer theme(AppState& app, CommandCall& call) {
  return with_gtk_window(app, call, [](WindowState& w) -> CommandAnswer {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
    gboolean prefer_dark = FALSE;
    // g_object_get hands over a newly allocated copy of the theme name, which this holder then
    // owns. The name may be null and is then treated as "".
    base::GCharPtr theme_name;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 static_cast<char**>(base::out(theme_name)), nullptr);
    std::string name = theme_name ? theme_name.get() : "";
    // Lower case first, so that "Adwaita-Dark" matches "-dark" too. g_ascii_tolower does not
    // depend on the locale.
    for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
    // Only the end of the name counts: "adwaita-dark" and "adwaita:dark" are dark, "darkness" is
    // not. The prefer-dark setting alone is enough, whatever the theme's name.
    const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
    return std::string(dark ? "dark" : "light");
  });
}

CommandAnswer cursor_position(AppState& app, CommandCall& call) {
  return with_gtk_window(app, call, [](WindowState& w) -> CommandAnswer {
    GdkSeat* seat = gdk_display_get_default_seat(display_of(w));
    // A display may have no default seat, and a seat may have no pointer; both end in the same
    // error.
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device");
    int x = 0, y = 0;
    // The null skips the screen, which is not needed; x and y come in logical pixels relative to
    // the root, not to the window.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Held as a double, so the products go out as floating-point numbers, unlike the whole numbers
    // from position_json. The scale is that of the target window, even when the pointer is over
    // another monitor.
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
    return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
  });
}

CommandAnswer available_monitors(AppState& app, CommandCall& call) {
  return with_gtk_window(app, call, [](WindowState& w) -> CommandAnswer {
    // The target window serves only to reach its display; the list is the same for any window on
    // that display.
    GdkDisplay* display = display_of(w);
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) all.push_back(monitor_json(monitor));
    return all;
  });
}

CommandAnswer current_monitor(AppState& app, CommandCall& call) {
  return with_gtk_window(app, call, [](WindowState& w) -> CommandAnswer {
    // A GTK window has no GdkWindow until it is realized. The answer is then null, not an error,
    // and the same null stands for a monitor that GDK cannot name.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display_of(w), gdk_window) : nullptr;
    return monitor ? monitor_json(monitor) : nlohmann::json();
  });
}

CommandAnswer primary_monitor(AppState& app, CommandCall& call) {
  return with_gtk_window(app, call, [](WindowState& w) -> CommandAnswer {
    // GDK may know of no primary monitor, so null is a normal answer that pages must expect.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display_of(w));
    return monitor ? monitor_json(monitor) : nlohmann::json();
  });
}

// The monitor whose area holds the point (physical pixels), or null.
CommandAnswer monitor_from_point(AppState& app, CommandCall& call) {
  // The coordinates are read before the window is looked up, so a bad number is reported even if
  // the label is wrong too.
  auto x = args::required_f64(call, "x");
  if (!x) return std::unexpected(x.error());
  auto y = args::required_f64(call, "y");
  if (!y) return std::unexpected(y.error());
  // The numbers are copied into the callback, which frees it from the Result objects they came
  // from.
  return with_gtk_window(app, call, [px = *x, py = *y](WindowState& w) -> CommandAnswer {
    GdkDisplay* display = display_of(w);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (!monitor) continue;
      const int scale = gdk_monitor_get_scale_factor(monitor);
      GdkRectangle g;
      gdk_monitor_get_geometry(monitor, &g);
      // Left and top edges belong to a monitor, right and bottom ones do not, so neighbours never
      // share a point: with two 1920-wide monitors side by side at scale 1, x = 1919 is on the
      // first and x = 1920 on the second. If areas overlap, as with mirrored monitors, the lowest
      // index wins. The edges are scaled as in monitor_json, so the answered position and size
      // agree with this test.
      if (px >= g.x * scale && px < (g.x + g.width) * scale && py >= g.y * scale && py < (g.y + g.height) * scale)
        return monitor_json(monitor);
    }
    return nlohmann::json();
  });
}

// Takes no label and looks up no target. The answer holds bare labels, where get_all_webviews
// gives objects.
CommandAnswer get_all_windows(AppState& app, CommandCall&) {
  nlohmann::json labels = nlohmann::json::array();
  for (const auto& w : app.windows)
    if (w->open) labels.push_back(w->label);
  return labels;
}

// Commands bound to this still count as handled: the page gets a clear error, whereas a name
// absent from the table makes handle_core_command return false.
CommandAnswer not_supported(AppState&, CommandCall&) {
  return fail("not supported on this platform");
}

CommandAnswer set_size(AppState& app, CommandCall& call) {
  // The target comes first and then the arguments in order, and the first failure is the answer;
  // nothing is resized unless all three are valid.
  auto window = target_window(app, call);
  if (!window) return std::unexpected(window.error());
  auto width = args::required_f64(call, "width");
  if (!width) return std::unexpected(width.error());
  auto height = args::required_f64(call, "height");
  if (!height) return std::unexpected(height.error());
  return as_answer(window->set_size(*width, *height));
}

CommandAnswer set_fullscreen(AppState& app, CommandCall& call) {
  auto window = target_window(app, call);
  if (!window) return std::unexpected(window.error());
  // The flag is required and has no default, so a call without `value` fails instead of toggling.
  auto on = args::required_bool(call, "value");
  if (!on) return std::unexpected(on.error());
  return as_answer(window->set_fullscreen(*on));
}

CommandAnswer set_decorations(AppState& app, CommandCall& call) {
  auto window = target_window(app, call);
  if (!window) return std::unexpected(window.error());
  // Uses the same argument name as set_fullscreen, `value`.
  auto on = args::required_bool(call, "value");
  if (!on) return std::unexpected(on.error());
  return as_answer(window->set_decorations(*on));
}

// Names must be unique, because handle_core_command runs the first match and stops. It scans from
// the top, so the alphabetical order is only for readers. A Window method without arguments needs
// just a window_call entry; one that takes arguments needs its own function, like set_size.
constexpr CoreCommand kCommands[] = {
    {"activity_name", not_supported},
    {"available_monitors", available_monitors},
    {"center", window_call<&Window::center>},
    {"close", window_call<&Window::close>},
    {"current_monitor", current_monitor},
    {"cursor_position", cursor_position},
    {"get_all_windows", get_all_windows},
    {"hide", window_call<&Window::hide>},
    {"inner_position", inner_position},
    {"inner_size", inner_size},
    {"internal_toggle_maximize", window_call<&Window::toggle_maximize>},
    {"is_always_on_top", window_call<&Window::is_always_on_top>},
    {"is_closable", is_closable},
    {"is_decorated", window_call<&Window::is_decorated>},
    {"is_enabled", is_enabled},
    {"is_focused", window_call<&Window::is_focused>},
    {"is_fullscreen", window_call<&Window::is_fullscreen>},
    {"is_maximizable", is_maximizable},
    {"is_maximized", window_call<&Window::is_maximized>},
    {"is_minimizable", is_minimizable},
    {"is_minimized", window_call<&Window::is_minimized>},
    {"is_resizable", window_call<&Window::is_resizable>},
    {"is_visible", window_call<&Window::is_visible>},
    {"maximize", window_call<&Window::maximize>},
    {"monitor_from_point", monitor_from_point},
    {"outer_position", outer_position},
    {"outer_size", outer_size},
    {"primary_monitor", primary_monitor},
    {"scale_factor", window_call<&Window::scale_factor>},
    {"scene_identifier", not_supported},
    {"set_decorations", set_decorations},
    {"set_focus", window_call<&Window::focus>},
    {"set_fullscreen", set_fullscreen},
    {"set_size", set_size},
    {"show", window_call<&Window::show>},
    {"theme", theme},
    {"title", window_call<&Window::title>},
    {"unmaximize", window_call<&Window::unmaximize>},
};

}  // namespace

// The table has static storage, so the span stays valid after the return; core_plugins keeps it
// for the life of the program.
std::span<const CoreCommand> window_commands() { return kCommands; }

}  // namespace webshell
