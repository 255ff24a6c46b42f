#!/usr/bin/env python3
"""The benchmarks' http server: the files below --root on 127.0.0.1, HTTP/1.1
with keep-alive and Nagle's algorithm off, so that many small requests cost
what a real server makes them cost. Prints "PORT <n>" first, nothing else."""
import argparse
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128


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
