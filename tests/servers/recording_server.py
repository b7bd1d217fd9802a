#!/usr/bin/env python3
"""A recording collection server for tests (Python 3 standard library only).

Usage: recording_server.py RECORD_FILE ANSWERS_FILE [PORT [ON_CONNECT]]

Listens on 127.0.0.1 at PORT (0 or absent: an ephemeral port) and prints "PORT <n>" on its first
output line. Every request (method, path, query, headers, body, and the client's address as "peer")
is appended to RECORD_FILE as one JSON object per line before it is answered; the body is base64 in
"body_b64". ON_CONNECT "close" or "reset" makes the server read what the client sends first and then
close the connection (reset: with a TCP reset) without reading a request: a peer that breaks off a
TLS handshake.

ANSWERS_FILE holds one JSON object per line, read again at each request; each answer is used once, in
order, and an answer with a "path" only by a request for that path. A request without an answer gets
200 with an empty body. Answer fields: "action" (respond, hang, close_mid_response, huge_headers,
huge_body, invalid_status_line, nothing, half_close), "status", "retry_after", "location",
"headers" ([[name, value], ...]), "body", "size" (bytes of huge_headers / huge_body).
Connections stay open between requests unless the client asks to close them (HTTP/1.0 or
"Connection: close"). SIGTERM stops the server.
"""

import base64
import json
import os
import signal
import socket
import socketserver
import struct
import sys
import threading

MAX_HEADER_BYTES = 1 << 20
CHUNK = 1 << 16

_lock = threading.Lock()
_consumed = set()


class ClientGone(Exception):
    pass


def read_line(conn, buf):
    while b"\r\n" not in buf[0]:
        if len(buf[0]) > MAX_HEADER_BYTES:
            raise ClientGone()
        data = conn.recv(CHUNK)
        if not data:
            raise ClientGone()
        buf[0] += data
    line, buf[0] = buf[0].split(b"\r\n", 1)
    return line


def read_exact(conn, buf, n):
    while len(buf[0]) < n:
        data = conn.recv(CHUNK)
        if not data:
            raise ClientGone()
        buf[0] += data
    out, buf[0] = buf[0][:n], buf[0][n:]
    return out


def read_request(conn, buf):
    start = read_line(conn, buf)
    parts = start.decode("latin-1").split(" ")
    if len(parts) != 3:
        raise ClientGone()
    method, target, version = parts
    headers = []
    while True:
        line = read_line(conn, buf)
        if not line:
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers.append([name.strip(), value.strip()])
    lookup = {n.lower(): v for n, v in headers}
    if lookup.get("expect", "").lower() == "100-continue":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    body = b""
    if lookup.get("transfer-encoding", "").lower() == "chunked":
        while True:
            size = int(read_line(conn, buf).split(b";")[0], 16)
            if size == 0:
                while read_line(conn, buf):
                    pass
                break
            body += read_exact(conn, buf, size)
            read_line(conn, buf)
    elif "content-length" in lookup:
        body = read_exact(conn, buf, int(lookup["content-length"]))
    path, _, query = target.partition("?")
    keep_alive = version == "HTTP/1.1" and lookup.get("connection", "").lower() != "close"
    return {"method": method, "path": path, "query": query, "version": version,
            "headers": headers, "body_b64": base64.b64encode(body).decode("ascii")}, keep_alive


def take_answer(answers_file, path):
    with _lock:
        try:
            with open(answers_file, encoding="utf-8") as f:
                lines = [l for l in f.read().splitlines() if l.strip()]
        except FileNotFoundError:
            lines = []
        for index, line in enumerate(lines):
            if index in _consumed:
                continue
            answer = json.loads(line)
            if answer.get("path") and answer["path"] != path:
                continue
            _consumed.add(index)
            return answer
    return {}


def record(record_file, request):
    with _lock:
        with open(record_file, "a", encoding="utf-8") as f:
            f.write(json.dumps(request) + "\n")


def head(status, fields):
    lines = ["HTTP/1.1 %d Answer" % status] + ["%s: %s" % (n, v) for n, v in fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def wait_for_close(conn):
    conn.settimeout(0.5)
    while True:
        try:
            if not conn.recv(CHUNK):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def answer_request(conn, answer, keep_alive):
    """Sends the answer; returns whether the connection may carry another request."""
    action = answer.get("action", "respond")
    status = int(answer.get("status", 200))
    fields = [list(h) for h in answer.get("headers", [])]
    if answer.get("retry_after"):
        fields.append(["Retry-After", answer["retry_after"]])
    if answer.get("location"):
        fields.append(["Location", answer["location"]])
    if not keep_alive:
        fields.append(["Connection", "close"])
    if action == "hang":
        wait_for_close(conn)
        return False
    if action == "nothing":
        return False
    if action == "half_close":
        conn.shutdown(socket.SHUT_WR)
        wait_for_close(conn)
        return False
    if action == "invalid_status_line":
        conn.sendall(b"THIS IS NOT HTTP\r\nContent-Length: 0\r\n\r\n")
        return False
    if action == "close_mid_response":
        conn.sendall(head(status, fields + [["Content-Length", "100000"]]) + b"x" * 1000)
        return False
    if action == "huge_headers":
        size = int(answer.get("size", 4 << 20))
        value = "v" * 1000
        count = max(1, size // 1020)
        conn.sendall(head(status, fields + [["X-Filler-%d" % i, value] for i in range(count)]
                          + [["Content-Length", "0"]]))
        return keep_alive
    if action == "huge_body":
        size = int(answer.get("size", 1 << 30))
        conn.sendall(head(status, fields + [["Content-Length", str(size)]]))
        block = bytes(range(256)) * (CHUNK // 256)
        left = size
        while left > 0:
            n = min(left, len(block))
            conn.sendall(block[:n])
            left -= n
        return keep_alive
    body = answer.get("body", "").encode("utf-8")
    conn.sendall(head(status, fields + [["Content-Length", str(len(body))]]) + body)
    return keep_alive


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        buf = [b""]
        if self.server.on_connect in ("close", "reset"):
            try:
                conn.recv(CHUNK)
                if self.server.on_connect == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.close()  # now, before the server's own shutdown could send a FIN
            except OSError:
                pass
            return
        try:
            while True:
                request, keep_alive = read_request(conn, buf)
                request["peer"] = "%s:%d" % self.client_address
                record(self.server.record_file, request)
                answer = take_answer(self.server.answers_file, request["path"])
                if not answer_request(conn, answer, keep_alive):
                    break
        except (ClientGone, OSError, ValueError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 256


def main():
    if len(sys.argv) < 3 or len(sys.argv) > 5:
        sys.stderr.write(__doc__)
        return 2
    port = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    server = Server(("127.0.0.1", port), Handler)
    server.record_file, server.answers_file = sys.argv[1], sys.argv[2]
    server.on_connect = sys.argv[4] if len(sys.argv) > 4 else ""

    # Every record is on disk before its answer goes out, so stopping can be immediate.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
