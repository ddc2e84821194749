// Webview queries: one webview per window, so a webview shares its window's label.
#include "core/core_commands.h"
#include "webshell/runtime.h"

namespace webshell {
namespace {

// Key of a mark kept on the inspector object itself: set while the inspector opened by this
// command is open, null otherwise. As it lives on the inspector, each webview has its own.
constexpr char kInspectorOpen[] = "webshell-inspector-open";

// Finds the target window and runs `read` only if window and webview are still there, so the
// callbacks below use w.webview without a test of their own. A failed lookup or a closed window
// becomes the answer instead.
template <class F>
CommandAnswer with_webview(AppState& app, const CommandCall& call, F read) {
  auto window = target_window(app, call);
  if (!window) return std::unexpected(window.error());
  const auto& state = window->state();
  if (!state->open || !state->webview || !state->window) return fail(kWindowClosed);
  return read(*state);
}

CommandAnswer get_all_webviews(AppState& app, CommandCall&) {
  nlohmann::json all = nlohmann::json::array();
  for (const auto& w : app.windows)
    if (w->open) all.push_back({{"label", w->label}, {"windowLabel", w->label}});
  return all;
}

// The webview's place and size inside its window, in physical pixels.
CommandAnswer webview_position(AppState& app, CommandCall& call) {
  return with_webview(app, call, [](WindowState& w) -> CommandAnswer {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.webview), &a);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.webview));
    // GTK allocates in logical pixels: x = 10 at scale 2 is answered as 20.
    return nlohmann::json{{"x", a.x * scale}, {"y", a.y * scale}};
  });
}

CommandAnswer webview_size(AppState& app, CommandCall& call) {
  return with_webview(app, call, [](WindowState& w) -> CommandAnswer {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.webview), &a);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w.webview));
    // A negative allocation is answered as 0.
    return nlohmann::json{{"width", std::max(0, a.width) * scale}, {"height", std::max(0, a.height) * scale}};
  });
}

// Opens the web inspector, or closes it when this command opened it and it is still open.
CommandAnswer internal_toggle_devtools(AppState& app, CommandCall& call) {
  // Checked before the target window is looked up, so without developer tools the answer is the
  // same for any label.
  if (!app.config.developer_tools)
    return fail("developer tools are not available in this build");
  return with_webview(app, call, [](WindowState& w) -> CommandAnswer {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.webview);
    if (g_object_get_data(G_OBJECT(inspector), kInspectorOpen)) {
      webkit_web_inspector_close(inspector);
      // Cleared here as well as in the "closed" handler, so the next toggle does not depend on
      // that signal.
      g_object_set_data(G_OBJECT(inspector), kInspectorOpen, nullptr);
      return nullptr;
    }
    // A second mark, never cleared, makes sure the handler is connected once per inspector;
    // without it each opening would add another.
    if (!g_object_get_data(G_OBJECT(inspector), "webshell-inspector-watched")) {
      // Closed by the user: the next toggle opens it again.
      g_signal_connect(inspector, "closed",
                       G_CALLBACK(+[](WebKitWebInspector* i, gpointer) {
                         g_object_set_data(G_OBJECT(i), kInspectorOpen, nullptr);
                       }),
                       nullptr);
      g_object_set_data(G_OBJECT(inspector), "webshell-inspector-watched", GINT_TO_POINTER(1));
    }
    webkit_web_inspector_show(inspector);
    // Any non-null pointer would do, since the mark is only tested for null.
    g_object_set_data(G_OBJECT(inspector), kInspectorOpen, GINT_TO_POINTER(1));
    return nullptr;
  });
}

constexpr CoreCommand kCommands[] = {
    {"get_all_webviews", get_all_webviews},
    {"internal_toggle_devtools", internal_toggle_devtools},
    {"webview_position", webview_position},
    {"webview_size", webview_size},
};

}  // namespace

std::span<const CoreCommand> webview_commands() { return kCommands; }

}  // namespace webshell
