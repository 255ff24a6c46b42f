#!/usr/bin/env python3
"""HTTP(S) test server and forward proxy for the network tests.

Binds 127.0.0.1 on a free port and prints "PORT <n>" first. Then one line per
request: "REQUEST <Host header> <path> <credentials or ->", and in proxy mode
"PROXIED <url>". The origin server also says "CONNECTED <client port>" for
each connection it accepts.

Paths of the origin server:
  /data/NAME          the file NAME from --root
  /auth/NAME          the same behind Basic authentication (--user, --password)
  /slow/PATH          the file PATH below --root, sent in small pieces with pauses
  /stall/PATH         the headers and 1 KiB of it, then silence for 30 s; a file
                      longer than that is announced as "STALLED <path>" once
                      its first KiB is out
  /short/NAME         the file NAME from --root announced whole, then half of
                      it and the connection closed
  /chunked/NAME       the file NAME from --root in one chunk, with a stray
                      Content-Length of twice its size beside the chunking
  /redirect?to=URL    302 to URL
  /chain/N/NAME       N relative redirects, then /data/NAME
  /pingpong/a, /b     302 to the other one, for ever
  /tree/PATH          the file PATH below --root, folders included, each
                      segment percent-decoded
  /authtree/PATH      the same behind Basic authentication
  /cuttree/PATH       as /tree/PATH, but a data archive (a name ending in
                      "data.7z") is announced whole, then half of it is sent
                      and the connection closed
  /trickle/PATH       the file PATH below --root, announced whole, one byte a
                      second for as long as the client listens
  /tricklestream/PATH the same without a length: the body ends only when the
                      connection does, and its bytes never run out
  /late/MS/PATH       as /tree/PATH, but nothing at all is sent before MS
                      milliseconds have passed; then all of it at once
  /empty              200 with an empty body
  anything else       404
"""
import argparse
import base64
import http.server
import os
import ssl
import sys
import time
import urllib.error
import urllib.parse
import urllib.request


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def decoded_credentials(header):
    if not header or not header.startswith("Basic "):
        return None
    try:
        return base64.b64decode(header[6:]).decode("utf-8")
    except Exception:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        if not self.server.cfg.proxy:
            # One line per connection: clients that keep theirs open show it.
            say("CONNECTED %d" % self.client_address[1])

    def do_GET(self):
        cfg = self.server.cfg
        if cfg.proxy:
            self.proxy(cfg)
            return
        say("REQUEST %s %s %s" % (self.headers.get("Host"), self.path,
                                  decoded_credentials(self.headers.get("Authorization")) or "-"))
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/")[1:]
        kind = parts[0] if parts else ""
        if kind == "data" and len(parts) == 2:
            self.send_file(cfg, parts[1])
        elif kind == "auth" and len(parts) == 2:
            if self.authorized(cfg):
                self.send_file(cfg, parts[1])
        elif kind == "slow" and len(parts) > 1 and ".." not in parts:
            self.send_file(cfg, os.path.join(*parts[1:]), slow=True)
        elif kind == "stall" and len(parts) > 1 and ".." not in parts:
            self.send_file(cfg, os.path.join(*parts[1:]), stall=True)
        elif kind == "short" and len(parts) == 2:
            self.send_file(cfg, parts[1], short=True)
        elif kind == "chunked" and len(parts) == 2:
            self.send_chunked(cfg, parts[1])
        elif kind == "redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.redirect(target)
        elif kind in ("trickle", "tricklestream") and len(parts) > 1 and ".." not in parts:
            self.trickle(cfg, os.path.join(*parts[1:]), kind == "tricklestream")
        elif kind == "late" and len(parts) > 2 and parts[1].isdigit():
            names = [urllib.parse.unquote(part) for part in parts[2:]]
            time.sleep(int(parts[1]) / 1000.0)
            if ".." in names or any("/" in name for name in names):
                self.send_error(404, "File not found")
            else:
                self.send_file(cfg, os.path.join(*names))
        elif kind in ("tree", "authtree", "cuttree") and len(parts) > 1 and ".." not in parts:
            # Segments are percent-decoded, as a web server maps them to names.
            names = [urllib.parse.unquote(part) for part in parts[1:]]
            if ".." in names or any("/" in name for name in names):
                self.send_error(404, "File not found")
            elif kind == "cuttree":
                self.send_file(cfg, os.path.join(*names), short=names[-1].endswith("data.7z"))
            elif kind == "tree" or self.authorized(cfg):
                self.send_file(cfg, os.path.join(*names))
        elif kind == "pingpong" and len(parts) == 2:
            self.redirect("/pingpong/" + ("b" if parts[1] == "a" else "a"))
        elif kind == "empty":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "chain" and len(parts) == 3:
            count = int(parts[1])
            if count > 0:
                self.redirect("/chain/%d/%s" % (count - 1, parts[2]))
            else:
                self.send_file(cfg, parts[2])
        else:
            self.send_error(404, "File not found")

    def authorized(self, cfg):
        """True for the configured Basic credentials; otherwise answers 401."""
        expected = "%s:%s" % (cfg.user, cfg.password)
        if decoded_credentials(self.headers.get("Authorization")) == expected:
            return True
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="vantle-test"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def redirect(self, target):
        body = b"redirecting"
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_served(self, cfg, name):
        """The file's bytes, or None once a 404 is sent for a missing one."""
        path = os.path.join(cfg.root, name)
        if not os.path.isfile(path):
            self.send_error(404, "File not found")
            return None
        with open(path, "rb") as f:
            return f.read()

    def send_file(self, cfg, name, slow=False, stall=False, short=False):
        data = self.read_served(cfg, name)
        if data is None:
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        if stall or short:
            # The stalled or cut connection is no use for the client's next request.
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if short:
            self.wfile.write(data[:len(data) // 2])
            return
        if stall:
            self.wfile.write(data[:1024])
            self.wfile.flush()
            if len(data) > 1024:
                say("STALLED %s" % self.path)
            time.sleep(30)
            return
        if not slow:
            self.wfile.write(data)
            return
        deadline = time.time() + 30
        for offset in range(0, len(data), 1024):
            self.wfile.write(data[offset:offset + 1024])
            self.wfile.flush()
            if time.time() > deadline:
                return
            time.sleep(0.1)

    def trickle(self, cfg, name, stream):
        data = self.read_served(cfg, name)
        if data is None:
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if not stream:
            self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        offset = 0
        try:
            while stream or offset < len(data):
                # A stream repeats the file: its body never ends by itself.
                self.wfile.write(data[offset % len(data):offset % len(data) + 1] if data else b" ")
                self.wfile.flush()
                offset += 1
                time.sleep(1)
        except OSError:
            say("TRICKLE ENDED %s %d" % (self.path, offset))

    def send_chunked(self, cfg, name):
        data = self.read_served(cfg, name)
        if data is None:
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        # Wrong, and to be ignored where the body is chunked.
        self.send_header("Content-Length", str(2 * len(data)))
        self.end_headers()
        self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n")

    def proxy(self, cfg):
        if cfg.proxy_user:
            expected = "%s:%s" % (cfg.proxy_user, cfg.proxy_password)
            if decoded_credentials(self.headers.get("Proxy-Authorization")) != expected:
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="vantle-proxy"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        say("PROXIED %s" % self.path)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(self.path, timeout=20) as answer:
                status, body = answer.status, answer.read()
        except urllib.error.HTTPError as error:
            status, body = error.code, error.read()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--proxy", action="store_true")
    parser.add_argument("--proxy-user", default="")
    parser.add_argument("--proxy-password", default="")
    cfg = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.cfg = cfg
    if cfg.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cfg.cert, cfg.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    say("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
