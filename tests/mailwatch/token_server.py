#!/usr/bin/env python3
"""A token-introspection endpoint (RFC 7662) on loopback, for the tests'
Dovecot: it answers a POST of token=... with whether the token is active and
whose it is. Tokens are given on the command line as TOKEN=USER (active) or
TOKEN=- (expired); every other token is unknown, and inactive.

    token_server.py PORTFILE TOKEN=USER|- ...

Listens on a free 127.0.0.1 port, writes it to PORTFILE and serves until
it is ended."""

import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer


def tokens_from(args):
    tokens = {}
    for arg in args:
        token, _, user = arg.partition("=")
        tokens[token] = None if user == "-" else user
    return tokens


class Introspection(BaseHTTPRequestHandler):
    tokens = {}

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("utf-8"))
        token = form.get("token", [""])[0]
        user = self.tokens.get(token)
        answer = {"active": True, "username": user} if user else {"active": False}
        body = json.dumps(answer).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    Introspection.tokens = tokens_from(sys.argv[2:])
    server = HTTPServer(("127.0.0.1", 0), Introspection)
    with open(sys.argv[1], "w") as portfile:
        portfile.write(f"{server.server_address[1]}\n")
    server.serve_forever()


if __name__ == "__main__":
    main()
