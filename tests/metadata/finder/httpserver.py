#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 for the update finder tests.

Usage: httpserver.py ROOT. Prints the chosen port on the first line of
standard output. A path below /slow/ is answered after a delay of two
seconds, and its request is announced first by a line "slow PATH" on standard
output; a path that does not exist is answered with 404.
"""
import http.server
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=sys.argv[1], **kwargs)

    def do_GET(self):
        if self.path.startswith("/slow/"):
            print("slow", self.path, flush=True)
            time.sleep(2)
            self.path = self.path[len("/slow"):]
        super().do_GET()

    def log_message(self, format, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
