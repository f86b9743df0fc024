"""A small HTTP/1.1 file server for the remote-reading tests: byte ranges, keep-alive, counters and
faults on request. Standard library only.

    http_test_server.py ROOT

It serves the files of ROOT on 127.0.0.1 at a free port, prints "port N" on its standard output,
then reads commands, one a line, from its standard input and answers each with one line:

    stats              "requests R bytes B connections C" (file requests, body bytes, connections)
    reset              zeroes the counters and clears the faults
    fault KIND N [ARG] the next N file requests misbehave (N < 0: all of them):
                         drop       send half the body, then close the connection
                         ignore     answer 200 with the whole file
                         status     answer with the status ARG (500, 429, 403 ...)
                         stall      wait ARG seconds before answering
                         short      a 206 whose body (and Content-Length) is shorter than its range
    change             the files' ETag and Last-Modified change, as if they had been rewritten
    auth               the Authorization header of the last file request ("-" when none)
    quit

It ends at "quit" or when its standard input closes, so it never outlives the test.
"""

import email.utils
import http.server
import os
import socket
import socketserver
import sys
import threading
import time

lock = threading.Lock()
counters = {"requests": 0, "bytes": 0, "connections": 0}
faults = []  # [kind, remaining, arg]
generation = [0]
last_auth = ["-"]


def take_fault():
    with lock:
        if not faults:
            return None, None
        kind, remaining, arg = faults[0]
        if remaining > 0:
            faults[0][1] -= 1
            if faults[0][1] == 0:
                faults.pop(0)
        return kind, arg


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30  # an idle kept-alive connection is closed after this

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes: without this, Nagle's algorithm and the
        # client's delayed acknowledgement hold every answer back by tens of milliseconds.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with lock:
            counters["connections"] += 1

    def log_message(self, *args):
        pass

    def send_body(self, data):
        # Counted before it is sent, so that a client that has its bytes also sees them counted.
        with lock:
            counters["bytes"] += len(data)
        self.wfile.write(data)

    def do_GET(self):
        with lock:
            counters["requests"] += 1
            last_auth[0] = self.headers.get("Authorization", "-")
        path = os.path.join(root, self.path.split("?", 1)[0].lstrip("/"))
        if not os.path.isfile(path):
            self.simple(404)
            return
        stat = os.stat(path)
        size = stat.st_size
        with lock:
            gen = generation[0]
        etag = '"%x-%x-%d"' % (stat.st_mtime_ns, stat.st_size, gen)
        modified = email.utils.formatdate(stat.st_mtime + gen * 100, usegmt=True)
        kind, arg = take_fault()
        if kind == "status":
            self.simple(int(arg), {"Retry-After": "0"} if int(arg) in (429, 503) else {})
            return
        if kind == "stall":
            time.sleep(float(arg))
        first, last = 0, size - 1
        ranged = False
        spec = self.headers.get("Range")
        if spec and spec.startswith("bytes=") and kind != "ignore":
            a, _, b = spec[6:].partition("-")
            try:
                if a:
                    first = int(a)
                    last = min(int(b), size - 1) if b else size - 1
                else:
                    first = max(0, size - int(b))
                ranged = True
            except ValueError:
                ranged = False
            if ranged and (first >= size or last < first):
                self.simple(416, {"Content-Range": "bytes */%d" % size})
                return
        length = last + 1 - first
        if kind == "short":
            length //= 2
        self.send_response(206 if ranged else 200)
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", modified)
        self.end_headers()
        if kind == "drop":
            length //= 2
            self.close_connection = True
        # Straight from the file to the socket: only the bytes asked for, and fast enough that the
        # benchmark measures the client rather than this server.
        with lock:
            counters["bytes"] += length
        if length > 0:  # a count of 0 would mean "to the end"
            with open(path, "rb") as f:
                self.connection.sendfile(f, first, length)

    def simple(self, status, headers=None):
        body = ("status %d\n" % status).encode()
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.send_body(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that hung up on a stalled or dropped answer is what the tests ask for


def command(words):
    if words[0] == "stats":
        with lock:
            return "requests %d bytes %d connections %d" % (
                counters["requests"], counters["bytes"], counters["connections"])
    if words[0] == "reset":
        with lock:
            for k in counters:
                counters[k] = 0
            faults.clear()
        return "ok"
    if words[0] == "fault":
        with lock:
            faults.append([words[1], int(words[2]), words[3] if len(words) > 3 else "0"])
        return "ok"
    if words[0] == "change":
        with lock:
            generation[0] += 1
        return "ok"
    if words[0] == "auth":
        with lock:
            return last_auth[0]
    return "unknown command"


if __name__ == "__main__":
    root = sys.argv[1]
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        print(command(words), flush=True)
    os._exit(0)  # handler threads may be asleep in a stall; nothing of theirs needs finishing
