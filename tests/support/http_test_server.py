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
                         pass       answer as usual (to aim a later fault at a later request)
    change             the files' ETag and Last-Modified change, as if they had been rewritten
    auth               the Authorization header of the last file request ("-" when none)
    s3 KEY SECRET REGION [TOKEN]
                       act as an S3-compatible store (path style: /bucket/key): every file request
                       must carry a Signature Version 4 of these credentials (checked with
                       botocore's signer) and the session token TOKEN; others are refused with the
                       store's XML error (403 InvalidAccessKeyId, SignatureDoesNotMatch ...)
    expire             the session token has expired (400 ExpiredToken)
    payer              requests must say they pay (x-amz-request-payer: requester)
    public             unsigned requests are let through as well
    bearer TOKEN       requests must carry "Authorization: Bearer TOKEN"
    azure ACCOUNT KEY  requests must carry a shared key signature of the account (KEY in base64)
    sas QUERY          requests must carry every item of the query QUERY
    open               no authentication again (as after reset)
    delay MS           every file request is answered MS milliseconds late, as by a distant
                       server (kept through reset; "delay 0" ends it)
    quit

It ends at "quit" or when its standard input closes, so it never outlives the test.
"""

import base64
import calendar
import email.utils
import hashlib
import hmac
import http.server
import os
import re
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
counters = {"requests": 0, "bytes": 0, "connections": 0}
faults = []  # [kind, remaining, arg]
generation = [0]
last_auth = ["-"]
delay = [0.0]  # seconds before each file request is answered
store = {}  # the authentication asked for by the commands s3, bearer, azure and sas


def s3_error(code):
    return {"InvalidAccessKeyId": 403, "SignatureDoesNotMatch": 403, "AccessDenied": 403,
            "ExpiredToken": 400, "InvalidToken": 400, "RequestTimeTooSkewed": 403}[code], code


SIGV4 = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/aws4_request, "
                   r"SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$")


def check_sigv4(handler, conf):
    """None when the request is signed with the store's credentials; else (status, code)."""
    from botocore.auth import S3SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    auth = handler.headers.get("Authorization")
    if auth is None:
        return None if conf.get("public") else s3_error("AccessDenied")
    m = SIGV4.match(auth)
    if not m:
        return s3_error("AccessDenied")
    key, day, region, signed, signature = m.groups()
    if key != conf["key"]:
        return s3_error("InvalidAccessKeyId")
    amz_date = handler.headers.get("x-amz-date", "")
    try:
        when = calendar.timegm(time.strptime(amz_date, "%Y%m%dT%H%M%SZ"))
    except ValueError:
        return s3_error("AccessDenied")
    if abs(when - time.time()) > 900:
        return s3_error("RequestTimeTooSkewed")
    names = signed.split(";")
    if (day != amz_date[:8] or region != conf["region"] or "host" not in names
            or "x-amz-content-sha256" not in names or "x-amz-date" not in names):
        return s3_error("SignatureDoesNotMatch")
    if conf.get("token") != handler.headers.get("x-amz-security-token"):
        return s3_error("InvalidToken")
    if any(n.startswith("x-amz-") and n not in names for n in (k.lower() for k in handler.headers.keys())):
        return s3_error("AccessDenied")  # every x-amz- header must be signed
    request = AWSRequest(method="GET", url="http://%s%s" % (handler.headers["Host"], handler.path),
                         headers={n: handler.headers.get(n, "") for n in names})
    request.context["timestamp"] = amz_date
    signer = S3SigV4Auth(Credentials(conf["key"], conf["secret"], conf.get("token")), "s3", region)
    expected = signer.signature(signer.string_to_sign(request, signer.canonical_request(request)), request)
    if not hmac.compare_digest(expected, signature):
        return s3_error("SignatureDoesNotMatch")
    if conf.get("expired"):
        return s3_error("ExpiredToken")
    if conf.get("payer") and handler.headers.get("x-amz-request-payer") != "requester":
        return s3_error("AccessDenied")
    return None


def check_azure(handler, conf):
    auth = handler.headers.get("Authorization", "")
    prefix = "SharedKey %s:" % conf["account"]
    if not auth.startswith(prefix):
        return 403, "AuthenticationFailed"
    path, _, query = handler.path.partition("?")
    resource = "/%s%s" % (conf["account"], path)
    items = {}
    for name, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
        items.setdefault(name.lower(), []).append(value)
    for name in sorted(items):
        resource += "\n%s:%s" % (name, ",".join(sorted(items[name])))
    ms = sorted((k.lower(), v.strip()) for k, v in handler.headers.items() if k.lower().startswith("x-ms-"))
    standard = ["Content-Encoding", "Content-Language", "Content-Length", "Content-MD5", "Content-Type", "Date",
                "If-Modified-Since", "If-Match", "If-None-Match", "If-Unmodified-Since", "Range"]
    to_sign = "GET\n" + "".join(handler.headers.get(h, "") + "\n" for h in standard)
    to_sign += "".join("%s:%s\n" % kv for kv in ms) + resource
    expected = base64.b64encode(hmac.new(conf["key"], to_sign.encode(), hashlib.sha256).digest()).decode()
    if not hmac.compare_digest(expected, auth[len(prefix):]) or "x-ms-date" not in dict(ms):
        return 403, "AuthenticationFailed"
    return None


def check_store(handler):
    """None when the request may read; else (status, code) of the refusal."""
    with lock:
        conf = dict(store)
    kind = conf.get("kind")
    if kind == "s3":
        return check_sigv4(handler, conf)
    if kind == "bearer":
        return None if handler.headers.get("Authorization") == "Bearer " + conf["token"] else (401, "Unauthorized")
    if kind == "azure":
        return check_azure(handler, conf)
    if kind == "sas":
        given = urllib.parse.parse_qs(handler.path.partition("?")[2])
        ok = all(given.get(k) == v for k, v in urllib.parse.parse_qs(conf["query"]).items())
        return None if ok else (403, "AuthenticationFailed")
    return None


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
            wait = delay[0]
        if wait > 0:
            time.sleep(wait)
        refused = check_store(self)
        if refused:
            status, code = refused
            self.simple(status, body=("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code>"
                                      "<Message>refused</Message></Error>" % code).encode())
            return
        path = os.path.join(root, urllib.parse.unquote(self.path.split("?", 1)[0]).lstrip("/"))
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

    def simple(self, status, headers=None, body=None):
        body = body or ("status %d\n" % status).encode()
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.send_body(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Clients open several connections at once; past the default backlog of 5 a connection waits
    # a second for the retransmitted SYN.
    request_queue_size = 64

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
            store.clear()
        return "ok"
    if words[0] == "fault":
        with lock:
            faults.append([words[1], int(words[2]), words[3] if len(words) > 3 else "0"])
        return "ok"
    if words[0] == "change":
        with lock:
            generation[0] += 1
        return "ok"
    if words[0] == "s3":
        with lock:
            store.clear()
            store.update(kind="s3", key=words[1], secret=words[2], region=words[3])
            if len(words) > 4:
                store["token"] = words[4]
        return "ok"
    if words[0] in ("expire", "payer", "public"):
        with lock:
            store[{"expire": "expired"}.get(words[0], words[0])] = True
        return "ok"
    if words[0] == "bearer":
        with lock:
            store.clear()
            store.update(kind="bearer", token=words[1])
        return "ok"
    if words[0] == "azure":
        with lock:
            store.clear()
            store.update(kind="azure", account=words[1], key=base64.b64decode(words[2]))
        return "ok"
    if words[0] == "sas":
        with lock:
            store.clear()
            store.update(kind="sas", query=words[1])
        return "ok"
    if words[0] == "delay":
        with lock:
            delay[0] = float(words[1]) / 1000.0
        return "ok"
    if words[0] == "open":
        with lock:
            store.clear()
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
