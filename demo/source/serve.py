#!/usr/bin/python3
"""The demonstration's install source: every remote host of the launcher, on one port of 127.0.0.1.

It serves, from the demo folder:
  /install.sh                                   the install script (source/install.sh)
  /agent/orvello, /agent/dashboard.html         the stand-in agent the install script fetches
  /pimsey-ai/orvello/main/scripts/uninstall.sh  the uninstall script (source/uninstall.sh)
  /orvello-installer/latest.json                the launcher's update manifest: the running version
  /orvello/latest.txt, /api/v1/gems/orvello.json the published agent version
  /api/v1/telemetry/install_event               the launcher's reports, answered and named on stderr
  /docs/..., /, anything else under GET         small pages that say where they are
The scripts are sent with "__DEMO_SOURCE__" replaced by this server's address.

The launcher checks an install script's host on the scheme's default port (80), which only root may
listen on. The demo therefore hands the launcher's curl this server as its HTTP proxy (see run.sh), and
requests in proxy form ("GET http://127.0.0.1/...") are answered here as well, for 127.0.0.1 and
localhost only: nothing is ever forwarded.

Usage: serve.py --demo-dir DIR --port-file FILE [--launcher-version V]
The port is written to FILE (whole, under a temporary name first) once the server listens. Ends quietly
on SIGTERM and SIGINT. Threading: one thread per request; nothing is shared but read-only settings.
"""

import argparse
import http.server
import json
import os
import signal
import sys
import urllib.parse

AGENT_VERSION = "0.9.0"
UNINSTALL_PATH = "/pimsey-ai/orvello/main/scripts/uninstall.sh"
TELEMETRY_PATH = "/api/v1/telemetry/install_event"
MAX_BODY = 64 * 1024  # a report is a few hundred bytes; the failure report carries the installer log
LOCAL_HOSTS = ("127.0.0.1", "localhost")

PAGE = """<!doctype html><html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>body{{font-family:system-ui,sans-serif;background:#0f0f0f;color:#e8e8f0;display:flex;
align-items:center;justify-content:center;min-height:100vh;margin:0}}main{{max-width:560px;padding:24px}}
h1{{font-size:22px;color:#a5b4fc}}p{{line-height:1.55;color:#b4b4c8}}</style></head>
<body><main><h1>{title}</h1><p>{text}</p></main></body></html>
"""


def page(title, text):
    return PAGE.format(title=title, text=text).encode("utf-8")


class Source:
    def __init__(self, demo_dir, launcher_version):
        self.demo_dir = demo_dir
        self.launcher_version = launcher_version
        self.base = ""  # "http://127.0.0.1:<port>", set once listening

    def file(self, relative, fill=False):
        with open(os.path.join(self.demo_dir, relative), "rb") as f:
            body = f.read()
        return body.replace(b"__DEMO_SOURCE__", self.base.encode()) if fill else body

    # (status, content type, body) for a GET of `route`.
    def answer(self, route):
        text = "text/plain; charset=utf-8"
        if route == "/install.sh":
            return 200, text, self.file("source/install.sh", fill=True)
        if route == UNINSTALL_PATH:
            return 200, text, self.file("source/uninstall.sh", fill=True)
        if route == "/agent/orvello":
            return 200, "text/x-python; charset=utf-8", self.file("agent/orvello")
        if route == "/agent/dashboard.html":
            return 200, "text/html; charset=utf-8", self.file("agent/dashboard.html")
        if route == "/orvello-installer/latest.json":
            manifest = {"version": self.launcher_version, "platforms": {"linux-x86_64": self.base + "/download/"}}
            return 200, "application/json", json.dumps(manifest).encode()
        if route == "/orvello/latest.txt":
            return 200, text, (AGENT_VERSION + "\n").encode()
        if route == "/api/v1/gems/orvello.json":
            return 200, "application/json", json.dumps({"name": "orvello", "version": AGENT_VERSION}).encode()
        if route.startswith("/docs/"):
            return 200, "text/html; charset=utf-8", page(
                "Orvello help (demo)",
                "The launcher's Help Docs open the product's web host; in the demo that is this local "
                "install source, which has no documentation to show.")
        if route == "/download/":
            return 200, "text/html; charset=utf-8", page(
                "Orvello launcher downloads (demo)", "The demo's launcher is the newest there is.")
        if route == "/":
            return 200, "text/html; charset=utf-8", page(
                "Orvello demo install source",
                "This local server stands in for the install script's host, the download host and the "
                "product's web host while <code>make demo</code> runs.")
        return 404, text, b"not found\n"


def local_route(target):
    """The path of a request target, or None when it names a host other than this machine.

    Origin form ("/install.sh") is local; proxy form ("http://127.0.0.1[:port]/install.sh") is local for
    LOCAL_HOSTS on any port, since every local name and port the launcher is given points here.
    """
    if target.startswith("/"):
        return urllib.parse.urlsplit(target).path or "/"
    parts = urllib.parse.urlsplit(target)
    if parts.scheme != "http" or parts.hostname not in LOCAL_HOSTS:
        return None
    return parts.path or "/"


def make_handler(source):
    class Handler(http.server.BaseHTTPRequestHandler):
        server_version = "orvello-demo-source"
        protocol_version = "HTTP/1.1"

        def route(self):
            route = local_route(self.path)
            if route is None:
                self.send(502, "text/plain; charset=utf-8", b"the demo source answers for 127.0.0.1 only\n")
            return route

        def do_GET(self):
            route = self.route()
            if route is not None:
                self.send(*source.answer(route))

        def do_HEAD(self):
            route = self.route()
            if route is not None:
                status, kind, body = source.answer(route)
                self.send(status, kind, body, head=True)

        def do_POST(self):
            route = self.route()
            if route is None:
                return
            length = int(self.headers.get("Content-Length") or 0)
            if length < 0 or length > MAX_BODY:
                self.send(413, "text/plain; charset=utf-8", b"too large\n")
                return
            body = self.rfile.read(length)
            if route != TELEMETRY_PATH:
                self.send(404, "text/plain; charset=utf-8", b"not found\n")
                return
            try:
                event = str(json.loads(body).get("event_type", "?"))[:64]
            except (ValueError, AttributeError):
                event = "(not JSON)"
            sys.stderr.write("demo source: report %s received\n" % event)
            self.send(200, "application/json", b"{}")

        def send(self, status, kind, body, head=False):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)

        def log_message(self, fmt, *args):
            # Only the script downloads, which show the road in the terminal; probes and reports stay quiet.
            route = local_route(self.path) or ""
            if self.command == "GET" and route.endswith(".sh"):
                sys.stderr.write("demo source: %s %s\n" % (self.command, route))

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--demo-dir", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--launcher-version", default="0.0.0")
    args = parser.parse_args()

    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: os._exit(0))
    source = Source(os.path.abspath(args.demo_dir), args.launcher_version)
    httpd = Server(("127.0.0.1", 0), make_handler(source))
    port = httpd.server_address[1]
    source.base = "http://127.0.0.1:%d" % port
    partial = args.port_file + ".partial"
    with open(partial, "w") as f:
        f.write("%d\n" % port)
    os.replace(partial, args.port_file)
    httpd.serve_forever(poll_interval=0.5)


if __name__ == "__main__":
    main()
