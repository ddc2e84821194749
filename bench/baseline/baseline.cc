// The floor the shell is measured against: the same stack (GTK 3, WebKitGTK 4.1) doing the least
// a desktop shell must do. One 1280x800 window, one address, one script injected at document
// start into the top frame, and one script message handler with reply ("echo") that reads its
// argument and answers it unchanged.
//
//   quarn-bench-baseline [--script FILE] ADDRESS
//   quarn-bench-baseline --version      prints the WebKitGTK version it runs on
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/glib_ptr.h"

template <>
struct base::RefTraits<WebKitUserScript>
    : base::CountedTraits<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref> {};

namespace {

constexpr char kHandlerName[] = "echo";

struct Options {
  const char* address = nullptr;
  const char* script_file = nullptr;
  bool version = false;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      options.version = true;
    } else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      options.script_file = argv[++i];
    } else if (argv[i][0] != '-' && options.address == nullptr) {
      options.address = argv[i];
    } else {
      return false;
    }
  }
  return options.version || options.address != nullptr;
}

// Reading the argument out of the message is the least any handler does; answering with the
// same bytes makes the reply as large as the call.
gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  const auto bytes = base::GRef<GBytes>::adopt(jsc_value_to_string_as_bytes(value));
  const auto answer = base::GRef<JSCValue>::adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
  webkit_script_message_reply_return_value(reply, answer.get());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(stderr, "usage: %s [--script FILE] ADDRESS | --version\n", argv[0]);
    return 2;
  }
  if (options.version) {
    std::printf("%u.%u.%u\n", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
    return 0;
  }

  gtk_init(&argc, &argv);

  const auto content = base::GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (options.script_file != nullptr) {
    base::GCharPtr source;
    base::GErrorPtr error;
    if (!g_file_get_contents(options.script_file, static_cast<char**>(base::out(source)), nullptr, base::out(error))) {
      std::fprintf(stderr, "cannot read %s: %s\n", options.script_file, error->message);
      return 1;
    }
    const auto script = base::GRef<WebKitUserScript>::adopt(webkit_user_script_new(
        source.get(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName, nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* webview = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
  gtk_container_add(GTK_CONTAINER(window), webview);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), options.address);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
