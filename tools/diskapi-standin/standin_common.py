"""What the stand-ins for the maker's web services share: threaded HTTP(S)
listeners on loopback, a record of every request for the tests, and canned
answers ("overrides") that tests put in place to make the service misbehave.

State folder (--state DIR):
  requests.jsonl   one JSON object per request, written before it is answered:
                   {"method", "target", "path", "query", "headers": [[name, value]...],
                    "body_b64", "body_len", "complete"}
  overrides.json   read again whenever it changes; a list of rules, the first
                   that matches answers the request in place of the service:
                   {"path": "/cvapi/getList/", "method": "GET" (optional),
                    "status": 200, "headers": {"X": "y"}, "body": "text" or
                    "body_b64": "...", "delay_ms": 0, "times": n (optional),
                    "drop": true (close the connection without an answer),
                    "short_by": n (declare the whole length, send n bytes less, close),
                    "stall_ms": n (send half the body, then wait n ms before the rest),
                    "chunked": true (send the body in chunks, without Content-Length)}
"""

import base64
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

MAX_BODY = 256 * 1024 * 1024
RECORDED_BODY = 4 * 1024 * 1024


class State:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.lock = threading.Lock()
        self.rules = []
        self.rules_stamp = None
        self.used = {}

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="ascii") as f:
                f.write(line)

    def override_for(self, method, path):
        name = os.path.join(self.folder, "overrides.json")
        with self.lock:
            try:
                st = os.stat(name)
                stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
            except FileNotFoundError:
                stamp = None
            if stamp != self.rules_stamp:
                self.rules_stamp = stamp
                self.used = {}
                self.rules = []
                if stamp is not None:
                    with open(name, encoding="utf-8") as f:
                        self.rules = json.load(f)
            for i, rule in enumerate(self.rules):
                if rule.get("path") != path:
                    continue
                if rule.get("method") not in (None, method):
                    continue
                times = rule.get("times")
                if times is not None and self.used.get(i, 0) >= times:
                    continue
                self.used[i] = self.used.get(i, 0) + 1
                return rule
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    """Reads the whole request, records it, then answers it by an override or
    by the service's own `serve` (implemented by each stand-in)."""

    protocol_version = "HTTP/1.1"
    server_version = "CorvaneStandin/1.0"
    state = None  # set by serve_forever

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def _handle(self):
        split = urllib.parse.urlsplit(self.path)
        self.req_path = split.path
        self.req_query = split.query
        self.body, complete = self._read_body()
        body_rec = self.body[:RECORDED_BODY]
        self.state.record({
            "method": self.command,
            "target": self.path,
            "path": self.req_path,
            "query": self.req_query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body_rec).decode("ascii"),
            "body_len": len(self.body),
            "complete": complete,
            "secure": isinstance(self.connection, ssl.SSLSocket),
        })
        if not complete:
            self.close_connection = True
            return
        rule = self.state.override_for(self.command, self.req_path)
        if rule is not None:
            self._answer_rule(rule)
            return
        self.serve()

    def _read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b"", True
        try:
            length = int(length)
        except ValueError:
            return b"", False
        if length < 0 or length > MAX_BODY:
            return b"", False
        chunks, got = [], 0
        while got < length:
            chunk = self.rfile.read(min(length - got, 1 << 20))
            if not chunk:
                return b"".join(chunks), False
            chunks.append(chunk)
            got += len(chunk)
        return b"".join(chunks), True

    def _answer_rule(self, rule):
        delay = rule.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        if rule.get("drop"):
            self.close_connection = True
            return
        if "body_b64" in rule:
            body = base64.b64decode(rule["body_b64"])
        else:
            body = rule.get("body", "").encode("utf-8")
        if rule.get("chunked"):
            self._answer_chunked(rule.get("status", 200), body, rule.get("headers", {}))
            return
        short, stall = rule.get("short_by", 0), rule.get("stall_ms", 0)
        if short or stall:
            self._answer_partly(rule.get("status", 200), body, short, stall)
            return
        self.answer(rule.get("status", 200), body, rule.get("headers", {}))

    def _answer_chunked(self, status, body, headers):
        """An answer in chunks of at most 7 bytes, each written on its own."""
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i in range(0, len(body), 7):
            piece = body[i:i + 7]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def _answer_partly(self, status, body, short, stall):
        """An answer whose body ends short of its length or pauses halfway."""
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        half = len(body) // 2
        self.wfile.write(body[:half])
        self.wfile.flush()
        if stall:
            time.sleep(stall / 1000.0)
        self.wfile.write(body[half:len(body) - short])
        self.wfile.flush()
        if short:
            self.close_connection = True

    def answer(self, status, body=b"", headers=None, content_type="text/plain; charset=utf-8"):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        headers = dict(headers or {})
        if "Content-Type" not in headers and body:
            headers["Content-Type"] = content_type
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def form(self):
        """The request body as an application/x-www-form-urlencoded form."""
        try:
            text = self.body.decode("ascii")
        except UnicodeDecodeError:
            return None
        return {k: v[0] for k, v in urllib.parse.parse_qs(text, keep_blank_values=True).items()}

    def query_values(self):
        return {k: v[0] for k, v in urllib.parse.parse_qs(self.req_query, keep_blank_values=True).items()}

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = _handle

    def serve(self):
        self.answer(404, "not found\n")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def listen(handler_class, port, cert=None, key=None):
    server = Server(("127.0.0.1", port), handler_class)
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    return server


def run(servers):
    """Serves every listener until the process is stopped. Prints "ready"
    and the listeners' ports once all of them accept."""
    threads = []
    for s in servers:
        t = threading.Thread(target=s.serve_forever, daemon=True)
        t.start()
        threads.append(t)
    # The ports the listeners got, in their order: a port of 0 lets the
    # system choose one that no other program can take first.
    sys.stdout.write("ready %s\n" % " ".join(str(s.server_address[1]) for s in servers))
    sys.stdout.flush()
    try:
        for t in threads:
            t.join()
    except KeyboardInterrupt:
        pass
