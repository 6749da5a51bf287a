#!/usr/bin/env python3
"""A pack repository on the loopback interface for the toolchain tests.

Serves, under one port:
  /api/releases/latest                       the --api-json file (404 without one)
  /web/releases/latest                       a redirect to /web/releases/tag/<--tag> (404 without one)
  /web/releases/tag/<tag>                    a small page
  /web/releases/latest/download/<name>       the --archive file when <name> is its --archive-name
Prints the port on its first line, and appends every request path to the --log file.
"""
import argparse
import http.server
import os
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--api-json")
    ap.add_argument("--tag")
    ap.add_argument("--archive")
    ap.add_argument("--archive-name")
    ap.add_argument("--log", required=True)
    args = ap.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def answer(self, with_body):
            with open(args.log, "a") as log:
                log.write(self.command + " " + self.path + "\n")
            body, status, headers = None, 404, {}
            if self.path == "/api/releases/latest" and args.api_json:
                body, status = open(args.api_json, "rb").read(), 200
                headers["Content-Type"] = "application/json"
            elif self.path == "/web/releases/latest" and args.tag:
                status, headers["Location"] = 302, "/web/releases/tag/" + args.tag
            elif args.tag and self.path == "/web/releases/tag/" + args.tag:
                body, status = b"<html>release</html>", 200
            elif args.archive and self.path == "/web/releases/latest/download/" + args.archive_name:
                body, status = open(args.archive, "rb").read(), 200
            self.send_response(status)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body) if body else 0))
            self.end_headers()
            if with_body and body:
                self.wfile.write(body)

        def do_GET(self):
            self.answer(True)

        def do_HEAD(self):
            self.answer(False)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
