#!/usr/bin/env python3
"""The demo's collection server: answers 200 to every request and prints each one in readable form.

Usage: demo-collection-server.py READY_FILE

Listens on 127.0.0.1 at a free port above 32767 (which a control file stores as a negative signed
16-bit number, so the demo carries such a port through every hand-over) and writes that port to
READY_FILE once it listens. For
each request it prints the method, the path and the decoded query parameters, the "X-" header fields
and the body's lines, then a blank line, flushing after each request. SIGTERM stops it.
"""

import errno
import http.server
import os
import random
import signal
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _show(self):
        url = urllib.parse.urlsplit(self.path)
        lines = [f"{self.command} {url.path}"]
        for name, value in urllib.parse.parse_qsl(url.query, keep_blank_values=True):
            lines.append(f"  query  {name} = {value}")
        for name, value in self.headers.items():
            if name.lower().startswith("x-"):
                lines.append(f"  header {name}: {value}")
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        for line in body.decode("utf-8", "replace").splitlines():
            lines.append(f"  body   {line}")
        print("\n".join(lines) + "\n", flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = _show
    do_POST = _show

    def log_message(self, *args):
        pass


def listen():
    for port in random.sample(range(32768, 61000), 200):
        try:
            return http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                raise
    raise SystemExit("demo-collection-server: no free port above 32767")


def main():
    server = listen()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    ready = sys.argv[1]
    with open(ready + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(ready + ".tmp", ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
