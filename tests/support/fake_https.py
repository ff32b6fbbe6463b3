"""A loopback HTTPS fake server for tests (cloud providers, update server, the HTTP client).

The certificate is made at test time by `openssl req -x509` for "localhost" and 127.0.0.1; a test
trusts it by pointing the setting VV_HTTP_EXTRA_CA_FILE at `server.ca_file` (the application
keeps every certificate and host check on). The server binds 127.0.0.1 only.

Use from Python:

    from fake_https import FakeHttps, Reply

    def handle(req):                      # req: Request (method, path, query, params, headers, body)
        if req.path == "/hello":
            return Reply(200, b"hi", content_type="text/plain")
        return None                       # None -> 404

    with FakeHttps(handle) as server:     # server.url == "https://localhost:PORT"
        ...                               # server.requests: every Request received, in order

Run as a program it serves the echo routes below until its standard input closes, after
printing one line "PORT CA_FILE" (for tests in other languages):

    /echo           200, JSON of the request (method, path, query, headers lower-cased, body)
    /status/N       status N, body "status N"
    /sleep/MS       waits MS milliseconds, then 200 "slept"
    /bytes/N        N bytes of "x" with a Content-Length
    /truncated/N    announces N + 100 bytes, sends N and closes (a body cut short)
    /latin1         "café" in ISO-8859-1 with that charset named
    /redirect       302 to /echo on the same server

Options: --san NAME makes the certificate for NAME only (to provoke a host-name mismatch).
--files DIR adds two routes over the files of DIR, read at each request (a test may change them):

    /files/NAME     the file's bytes (404 when it is missing)
    /cut/NAME       announces the file's length + 100 bytes, sends the file and closes
"""

import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


def make_certificate(directory, names=("localhost", "127.0.0.1")):
    """Makes a self-signed certificate and key in `directory`; returns (cert_file, key_file)."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    san = ",".join(("IP:" if n.replace(".", "").isdigit() else "DNS:") + n for n in names)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", "/CN=" + names[0], "-addext", "subjectAltName=" + san,
         "-addext", "basicConstraints=critical,CA:TRUE"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Request:
    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target
        self.path, _, self.query = target.partition("?")
        self.params = urllib.parse.parse_qsl(self.query, keep_blank_values=True)  # in order
        self.headers = headers  # email.message.Message: case-insensitive get()
        self.body = body

    def form(self):
        """The body as an ordered list of form fields."""
        return urllib.parse.parse_qsl(self.body.decode("utf-8"), keep_blank_values=True)


class Reply:
    def __init__(self, status=200, body=b"", content_type=None, headers=(), delay=0.0):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers)
        self.delay = delay

    @staticmethod
    def json(value, status=200):
        return Reply(status, json.dumps(value), content_type="application/json")


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        req = Request(self.command, self.path, self.headers, body)
        server = self.server.owner
        with server.lock:
            server.requests.append(req)
        reply = server.handler(req)
        if reply is None:
            reply = Reply(404, b"not found", content_type="text/plain")
        if reply.delay:
            time.sleep(reply.delay)
        self.send_response(reply.status)
        if reply.content_type:
            self.send_header("Content-Type", reply.content_type)
        names = {n.lower() for n, _ in reply.headers}
        for name, value in reply.headers:
            self.send_header(name, value)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(reply.body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(reply.body)
            self.wfile.flush()
        except OSError:
            pass
        self.close_connection = True

    do_GET = _serve
    do_POST = _serve
    do_PUT = _serve
    do_DELETE = _serve


class FakeHttps:
    """An HTTPS server on 127.0.0.1 with a port the system chooses, served on a thread."""

    def __init__(self, handler, names=("localhost", "127.0.0.1")):
        self.handler = handler
        self.requests = []
        self.lock = threading.Lock()
        self._dir = tempfile.mkdtemp(prefix="fake-https-")
        self.ca_file, key = make_certificate(self._dir, names)
        self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self._httpd.daemon_threads = True
        self._httpd.owner = self
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.ca_file, key)
        self._httpd.socket = ctx.wrap_socket(self._httpd.socket, server_side=True)
        self.port = self._httpd.server_address[1]
        self.url = "https://localhost:%d" % self.port
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def take_requests(self):
        with self.lock:
            out, self.requests = self.requests, []
        return out


def _echo(req):
    parts = req.path.strip("/").split("/")
    if req.path == "/echo":
        return Reply.json({
            "method": req.method, "path": req.path, "query": req.query,
            "headers": {k.lower(): v for k, v in req.headers.items()},
            "body": req.body.decode("utf-8", "replace")})
    if parts[0] == "status" and len(parts) == 2:
        return Reply(int(parts[1]), "status " + parts[1], content_type="text/plain")
    if parts[0] == "sleep" and len(parts) == 2:
        return Reply(200, "slept", content_type="text/plain", delay=int(parts[1]) / 1000)
    if parts[0] == "bytes" and len(parts) == 2:
        return Reply(200, b"x" * int(parts[1]), content_type="application/octet-stream")
    if parts[0] == "truncated" and len(parts) == 2:
        n = int(parts[1])
        return Reply(200, b"x" * n, content_type="text/plain", headers=[("Content-Length", str(n + 100))])
    if req.path == "/latin1":
        return Reply(200, "café".encode("latin-1"), content_type="text/plain; charset=ISO-8859-1")
    if req.path == "/redirect":
        return Reply(302, b"", headers=[("Location", "/echo")])
    return None


def _files(directory):
    def handle(req):
        parts = req.path.strip("/").split("/")
        if len(parts) == 2 and parts[0] in ("files", "cut") and parts[1] not in ("", ".", ".."):
            try:
                with open(os.path.join(directory, parts[1]), "rb") as f:
                    data = f.read()
            except OSError:
                return None
            if parts[0] == "cut":
                return Reply(200, data, content_type="application/octet-stream",
                             headers=[("Content-Length", str(len(data) + 100))])
            return Reply(200, data, content_type="application/octet-stream")
        return _echo(req)
    return handle


def main():
    names = ("localhost", "127.0.0.1")
    handler = _echo
    args = sys.argv[1:]
    while args:
        if args[0] == "--san" and len(args) > 1:
            names = (args[1],)
        elif args[0] == "--files" and len(args) > 1:
            handler = _files(args[1])
        else:
            sys.exit("usage: fake_https.py [--san NAME] [--files DIR]")
        args = args[2:]
    with FakeHttps(handler, names) as server:
        print(server.port, server.ca_file, flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main()
