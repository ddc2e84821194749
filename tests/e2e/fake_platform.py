#!/usr/bin/env python3
"""The fake platform: an HTTPS (and plain HTTP) server that end-to-end tests script.

It serves every host name (it looks at the Host header) on every port it listens on,
records what it is asked, answers scripted routes and registered files first, then the
test pages of tests/e2e/pages/. Tests talk to it through the control API under /__ctl/
(see tests/e2e/README.md). Python standard library only.
"""

import argparse
import base64
import json
import mimetypes
import os
import socket
import ssl
import sys
import threading
import time
import traceback
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
CTL_PREFIX = "/__ctl/"

# Bodies the client sends are small (JSON, form posts); a cap keeps a broken client
# from filling memory.
MAX_REQUEST_BODY = 64 * 1024 * 1024


def log(message):
    sys.stderr.write("%.3f %s\n" % (time.time(), message))
    sys.stderr.flush()


def path_matches(pattern, full_path):
    """A pattern with a query matches the full path; one without matches the path part."""
    if "?" in pattern:
        return pattern == full_path
    return pattern == full_path.split("?", 1)[0]


class State:
    """Everything the control API changes; shared by all listeners and threads."""

    def __init__(self):
        self.lock = threading.Condition()
        self.routes = []
        self.files = []
        self.requests = []
        self.reports = []

    def reset(self):
        with self.lock:
            self.routes.clear()
            self.files.clear()
            self.requests.clear()
            self.reports.clear()
            self.lock.notify_all()

    def add_route(self, route):
        with self.lock:
            self.routes.append(route)

    def take_route(self, method, host, full_path):
        """First matching route in the order added; a counted route is used up."""
        with self.lock:
            for i, route in enumerate(self.routes):
                if route["method"] not in ("*", method):
                    continue
                if route["host"] is not None and route["host"] != host:
                    continue
                if not path_matches(route["path"], full_path):
                    continue
                if route["times"] is not None:
                    route["times"] -= 1
                    if route["times"] <= 0:
                        del self.routes[i]
                return route
        return None

    def add_file(self, entry):
        with self.lock:
            # A newer registration for the same path and host replaces the older one.
            self.files = [f for f in self.files
                          if not (f["path"] == entry["path"] and f["host"] == entry["host"])]
            self.files.append(entry)

    def find_file(self, host, path):
        with self.lock:
            for entry in reversed(self.files):
                if entry["path"] == path and entry["host"] in (None, host):
                    return entry
        return None

    def record_request(self, record):
        with self.lock:
            self.requests.append(record)
            self.lock.notify_all()

    def list_requests(self, path=None):
        with self.lock:
            if path is None:
                return list(self.requests)
            return [r for r in self.requests if path_matches(path, r["path"])]

    def add_report(self, report):
        with self.lock:
            self.reports.append(report)
            self.lock.notify_all()

    def wait_reports(self, key, wait_ms):
        deadline = time.monotonic() + wait_ms / 1000.0
        with self.lock:
            while True:
                found = [r["body"] for r in self.reports
                         if key is None or (isinstance(r["body"], dict) and r["body"].get("key") == key)]
                remaining = deadline - time.monotonic()
                if found or remaining <= 0:
                    return found
                self.lock.wait(remaining)


class BadRequest(Exception):
    pass


def parse_route(spec):
    if not isinstance(spec, dict) or not isinstance(spec.get("path"), str) or not spec["path"].startswith("/"):
        raise BadRequest("route needs a \"path\" beginning with /")
    body = response_body(spec)
    headers = spec.get("headers") or {}
    if not isinstance(headers, dict):
        raise BadRequest("\"headers\" must be an object")
    times = spec.get("times")
    if times is not None and (not isinstance(times, int) or times < 1):
        raise BadRequest("\"times\" must be a positive integer")
    return {
        "method": str(spec.get("method", "*")).upper(),
        "path": spec["path"],
        "host": spec["host"].lower() if spec.get("host") else None,
        "status": int(spec.get("status", 200)),
        "headers": headers,
        "body": body,
        "default_type": "application/json" if "json" in spec else "text/plain; charset=utf-8",
        "delay_ms": int(spec.get("delay_ms", 0)),
        "stall_after_headers_ms": int(spec.get("stall_after_headers_ms", 0)),
        "close": bool(spec.get("close", False)),
        "times": times,
    }


def response_body(spec):
    if "json" in spec:
        return json.dumps(spec["json"]).encode("utf-8")
    if "body_base64" in spec:
        try:
            return base64.b64decode(spec["body_base64"], validate=True)
        except ValueError as err:
            raise BadRequest("bad \"body_base64\": %s" % err)
    body = spec.get("body", "")
    if not isinstance(body, str):
        raise BadRequest("\"body\" must be a text (use \"json\" for a JSON value)")
    return body.encode("utf-8")


def parse_file(spec):
    if not isinstance(spec, dict) or not isinstance(spec.get("path"), str) or not spec["path"].startswith("/"):
        raise BadRequest("file needs a \"path\" beginning with /")
    headers = spec.get("headers") or {}
    if not isinstance(headers, dict):
        raise BadRequest("\"headers\" must be an object")
    return {
        "path": spec["path"].split("?", 1)[0],
        "host": spec["host"].lower() if spec.get("host") else None,
        "status": int(spec.get("status", 200)),
        "content_type": spec.get("content_type") or "application/octet-stream",
        "headers": headers,
        "body": response_body(spec),
        "chunk_size": max(1, int(spec.get("chunk_size", 16384))),
        "chunk_delay_ms": int(spec.get("chunk_delay_ms", 0)),
        "content_length": bool(spec.get("content_length", True)),
        "chunked": bool(spec.get("chunked", False)),
    }


def find_page(path):
    """The test page for a URL path, or None. Nothing outside pages/ is ever served."""
    rel = path.split("?", 1)[0].lstrip("/")
    root = os.path.realpath(PAGES_DIR)
    candidates = []
    if rel == "" or rel.endswith("/"):
        candidates.append(rel + "index.html")
    else:
        candidates += [rel, rel + ".html", rel + "/index.html"]
    for candidate in candidates:
        full = os.path.realpath(os.path.join(root, candidate))
        if not full.startswith(root + os.sep):
            continue
        if os.path.isfile(full):
            return full
    if path.startswith("/app/"):
        return os.path.join(root, "panel.html")
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quarn-fake-platform/1"
    # An idle keep-alive connection is closed after this long.
    timeout = 120

    # --- plumbing -------------------------------------------------------------

    def log_message(self, format, *args):
        log("%s:%d %s" % (self.server.scheme, self.server.server_port, format % args))

    def host(self):
        host = (self.headers.get("Host") or "").strip().lower()
        if host.startswith("["):
            return host.split("]", 1)[0] + "]"
        return host.rsplit(":", 1)[0] if ":" in host else host

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            total = 0
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > MAX_REQUEST_BODY:
                    raise BadRequest("request body too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline(65537)
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_REQUEST_BODY:
            raise BadRequest("request body too large")
        return self.rfile.read(length) if length > 0 else b""

    def header_dict(self):
        headers = {}
        for name, value in self.headers.items():
            name = name.lower()
            headers[name] = headers[name] + ", " + value if name in headers else value
        return headers

    def send_all(self, status, headers, body, head_only=False):
        self.send_response(status)
        names = {name.lower() for name in headers}
        for name, value in headers.items():
            for item in (value if isinstance(value, list) else [value]):
                self.send_header(name, str(item))
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head_only:
            self.wfile.write(body)
        self.wfile.flush()

    def send_json(self, value, status=200):
        self.send_all(status, {"Content-Type": "application/json", "Access-Control-Allow-Origin": "*",
                               "Cache-Control": "no-store"},
                      json.dumps(value).encode("utf-8"))

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # --- dispatch -------------------------------------------------------------

    def handle_any(self):
        try:
            body = self.read_body()
        except (BadRequest, ValueError) as err:
            self.send_all(400, {"Content-Type": "text/plain; charset=utf-8"}, str(err).encode("utf-8"))
            return
        split = urlsplit(self.path)
        full_path = split.path + ("?" + split.query if split.query else "")
        if split.path.startswith(CTL_PREFIX):
            self.handle_control(split.path[len(CTL_PREFIX):], dict(parse_qsl(split.query)), body)
            return
        host = self.host()
        self.server.state.record_request({
            "method": self.command,
            "scheme": self.server.scheme,
            "host": host,
            "port": self.server.server_port,
            "path": full_path,
            "headers": self.header_dict(),
            "body": body.decode("utf-8", errors="replace"),
            "time": time.time(),
        })
        route = self.server.state.take_route(self.command, host, full_path)
        if route is not None:
            self.answer_route(route)
            return
        if self.command in ("GET", "HEAD"):
            entry = self.server.state.find_file(host, split.path)
            if entry is not None:
                self.answer_file(entry)
                return
            page = find_page(split.path)
            if page is not None:
                with open(page, "rb") as f:
                    content = f.read()
                ctype = mimetypes.guess_type(page)[0] or "application/octet-stream"
                if ctype.startswith("text/") or ctype == "application/javascript":
                    ctype += "; charset=utf-8"
                self.send_all(200, {"Content-Type": ctype, "Cache-Control": "no-store"}, content,
                              head_only=self.command == "HEAD")
                return
        self.send_all(404, {"Content-Type": "text/plain; charset=utf-8"}, b"not found\n",
                      head_only=self.command == "HEAD")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_HEAD = handle_any

    def answer_route(self, route):
        if route["delay_ms"] > 0:
            time.sleep(route["delay_ms"] / 1000.0)
        if route["close"]:
            self.drop_connection()
            return
        headers = dict(route["headers"])
        if not any(name.lower() == "content-type" for name in headers):
            headers["Content-Type"] = route["default_type"]
        body = route["body"]
        head_only = self.command == "HEAD"
        if route["stall_after_headers_ms"] <= 0:
            self.send_all(route["status"], headers, body, head_only)
            return
        # Headers and the first part of the body, then silence: the client's read
        # timeout is what a test of this wants to see. The rest follows after the stall.
        self.send_response(route["status"])
        for name, value in headers.items():
            for item in (value if isinstance(value, list) else [value]):
                self.send_header(name, str(item))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        half = len(body) // 2
        if not head_only:
            self.wfile.write(body[:half])
        self.wfile.flush()
        time.sleep(route["stall_after_headers_ms"] / 1000.0)
        if not head_only:
            self.wfile.write(body[half:])
        self.wfile.flush()

    def answer_file(self, entry):
        head_only = self.command == "HEAD"
        body = entry["body"]
        self.send_response(entry["status"])
        self.send_header("Content-Type", entry["content_type"])
        self.send_header("Cache-Control", "no-store")
        for name, value in entry["headers"].items():
            for item in (value if isinstance(value, list) else [value]):
                self.send_header(name, str(item))
        chunked = False
        if entry["content_length"]:
            self.send_header("Content-Length", str(len(body)))
        elif entry["chunked"]:
            chunked = True
            self.send_header("Transfer-Encoding", "chunked")
        else:
            # Without a length the end of the body is the end of the connection.
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if head_only:
            self.wfile.flush()
            return
        size = entry["chunk_size"]
        for start in range(0, len(body), size):
            piece = body[start:start + size]
            if chunked:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            else:
                self.wfile.write(piece)
            self.wfile.flush()
            if entry["chunk_delay_ms"] > 0 and start + size < len(body):
                time.sleep(entry["chunk_delay_ms"] / 1000.0)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    # --- control API ----------------------------------------------------------

    def handle_control(self, name, query, body):
        state = self.server.state
        if self.command == "OPTIONS":
            self.send_all(204, {"Access-Control-Allow-Origin": "*",
                                "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
                                "Access-Control-Allow-Headers": "Content-Type",
                                "Access-Control-Max-Age": "600"}, b"")
            return
        try:
            if name == "set-cookie" and self.command == "GET":
                self.set_cookies(query)
                return
            data = None
            if self.command == "POST" and body:
                try:
                    data = json.loads(body.decode("utf-8"))
                except ValueError as err:
                    raise BadRequest("body is not JSON: %s" % err)
            if name == "ping" and self.command == "GET":
                self.send_json({"ok": True})
            elif name == "reset" and self.command == "POST":
                state.reset()
                self.send_json({"ok": True})
            elif name == "route" and self.command == "POST":
                state.add_route(parse_route(data))
                self.send_json({"ok": True})
            elif name == "file" and self.command == "POST":
                state.add_file(parse_file(data))
                self.send_json({"ok": True})
            elif name == "requests" and self.command == "GET":
                self.send_json(state.list_requests(query.get("path")))
            elif name == "report" and self.command == "POST":
                state.add_report({"body": data, "time": time.time()})
                self.send_json({"ok": True})
            elif name == "reports" and self.command == "GET":
                wait_ms = min(int(query.get("wait_ms", 0)), 600000)
                self.send_json(state.wait_reports(query.get("key"), wait_ms))
            else:
                self.send_json({"error": "no such control call: %s %s" % (self.command, name)}, 404)
        except (BadRequest, ValueError, TypeError) as err:
            self.send_json({"error": str(err)}, 400)

    def set_cookies(self, query):
        """Each name=value pair becomes a host-only cookie; _max_age (seconds, default
        one day) or _session=1 (no expiry) and _domain shape them."""
        max_age = query.pop("_max_age", "86400")
        session = query.pop("_session", "") == "1"
        domain = query.pop("_domain", "")
        cookies = []
        for name, value in query.items():
            cookie = "%s=%s; Path=/" % (name, value)
            if not session:
                cookie += "; Max-Age=%d" % int(max_age)
            if domain:
                cookie += "; Domain=%s" % domain
            if self.server.scheme == "https":
                cookie += "; Secure"
            cookies.append(cookie)
        page = "<!doctype html><title>cookie set</title><p>%d cookie(s) set</p>\n" % len(cookies)
        self.send_all(200, {"Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store",
                            "Set-Cookie": cookies}, page.encode("utf-8"))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, state, tls_context):
        super().__init__(address, Handler)
        self.state = state
        self.tls_context = tls_context
        self.scheme = "https" if tls_context else "http"

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so one slow or
        # broken client never holds up the accept loop.
        if self.tls_context is not None:
            request.settimeout(30)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as err:
                log("%s:%d TLS handshake with %s failed: %s" % (self.scheme, self.server_port,
                                                                client_address[0], err))
                request.close()
                return
            request.settimeout(None)
        try:
            super().finish_request(request, client_address)
        finally:
            try:
                request.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        kind = sys.exc_info()[0]
        if kind is not None and issubclass(kind, (ConnectionError, TimeoutError, ssl.SSLError)):
            return
        log("error serving %s:\n%s" % (client_address[0], traceback.format_exc()))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--https-port", type=int, action="append", default=[],
                        help="a TLS port (repeatable; default 443 and 8443)")
    parser.add_argument("--http-port", type=int, action="append", default=[],
                        help="a plain HTTP port (repeatable; default 80)")
    parser.add_argument("--ready-file", help="written once every port listens")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    state = State()
    listeners = [(port, context) for port in (args.https_port or [443, 8443])]
    listeners += [(port, None) for port in (args.http_port or [80])]
    servers = []
    for port, tls in listeners:
        servers.append(Server((args.bind, port), state, tls))
        log("listening on %s://%s:%d" % ("https" if tls else "http", args.bind, port))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if args.ready_file:
        with open(args.ready_file + ".part", "w") as f:
            f.write("%d\n" % os.getpid())
        os.rename(args.ready_file + ".part", args.ready_file)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
