#!/usr/bin/env python3
"""The benchmarks' http server: the files below --root on 127.0.0.1, HTTP/1.1
with keep-alive and Nagle's algorithm off, so that many small requests cost
what a real server makes them cost. Each connection is served by a process of
its own: threads of one interpreter would take turns at its lock, and a
client's concurrent connections would cost no less than one connection doing
all their requests. Prints "PORT <n>" first, nothing else."""
import argparse
import functools
import http.server
import socketserver
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass


class Server(socketserver.ForkingMixIn, http.server.HTTPServer):
    request_queue_size = 128
    # The benchmark ends the server with a kill: nothing waits for the
    # connections' processes, which end with their clients' connections.
    block_on_close = False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    cfg = parser.parse_args()
    server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=cfg.root))
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
