"""Loads one address in a real WebKitGTK view inside the sandbox and prints one JSON line
with the outcome: {"uri", "finished", "failed", "tls_errors", "title"}.

Only the sandbox's self-test uses it, to show that the webview itself resolves the test
host names and verifies the test CA. Needs python3-gi, gir1.2-gtk-3.0 and
gir1.2-webkit2-4.1 for the system python3.
    webkit_probe.py <uri> [--title T] [--maximize] [--timeout S] [--linger S] [--user-script JS]
"""

import argparse
import json
import os
import sys

os.environ.setdefault("WEBKIT_DISABLE_DMABUF_RENDERER", "1")
os.environ.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("uri")
    parser.add_argument("--title", default="webkit probe")
    parser.add_argument("--maximize", action="store_true")
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--linger", type=float, default=0.0,
                        help="seconds to keep the window open after the load")
    parser.add_argument("--user-script", help="JavaScript run at document start in the top frame")
    args = parser.parse_args()

    outcome = {"uri": args.uri, "finished": False, "failed": None, "tls_errors": None, "title": None}
    window = Gtk.Window(title=args.title)
    window.set_default_size(800, 600)
    view = WebKit2.WebView()
    if args.user_script:
        view.get_user_content_manager().add_script(WebKit2.UserScript(
            args.user_script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
    window.add(view)

    def done():
        outcome["title"] = view.get_title()
        Gtk.main_quit()
        return False

    def on_tls_errors(_view, _uri, _certificate, errors):
        outcome["tls_errors"] = [flag for flag in ("UNKNOWN_CA", "BAD_IDENTITY", "NOT_ACTIVATED", "EXPIRED",
                                                   "REVOKED", "INSECURE", "GENERIC_ERROR")
                                 if errors & getattr(Gio.TlsCertificateFlags, flag)]
        return True

    def on_failed(_view, _event, _uri, error):
        outcome["failed"] = error.message
        return False

    def on_changed(_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            outcome["finished"] = True
            GLib.timeout_add(int(args.linger * 1000) + 300, done)

    view.connect("load-failed-with-tls-errors", on_tls_errors)
    view.connect("load-failed", on_failed)
    view.connect("load-changed", on_changed)
    window.show_all()
    if args.maximize:
        window.maximize()
    view.load_uri(args.uri)
    GLib.timeout_add(int(args.timeout * 1000), done)
    Gtk.main()
    print(json.dumps(outcome), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
