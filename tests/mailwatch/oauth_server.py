#!/usr/bin/env python3
"""An OAuth 2.0 and OpenID issuer on loopback, for the tests: discovery, an
authorize endpoint that redirects with a code at once (the user "signs in"
by asking), a token endpoint that checks the client, the redirect URI and
the PKCE verifier and grants refresh tokens, and, on a plain HTTP port of
its own, token introspection (RFC 7662) for the tests' Dovecot.

    oauth_server.py DIR CERT KEY CLIENT USER [TOKEN=USER|- ...]

Serves HTTPS with CERT and KEY on a free 127.0.0.1 port and writes "HTTPS
INTROSPECTION" ports to DIR/ports. Tokens given as arguments are known to
introspection from the start (TOKEN=- as expired). DIR/control.json, read
at every request, steers it:

    {"expires_in": 3600, "revoked": false, "generation": 0, "secret": ""}

expires_in is the life it gives new access tokens; revoked refuses every
refresh token; a generation above the last one seen makes every access
token granted so far inactive; secret, when set, is the client secret the
token endpoint asks for. Each request is appended to DIR/calls as one line
("discovery", "authorize", "token authorization_code", "token
refresh_token", "refused REASON"), never with a secret."""

import base64
import hashlib
import json
import os
import secrets
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Issuer:
    def __init__(self, folder, client, user, seeded):
        self.folder = folder
        self.client = client
        self.user = user
        self.lock = threading.Lock()
        self.codes = {}          # code -> (challenge, redirect_uri, client)
        self.refresh = set()     # refresh tokens granted
        self.access = dict(seeded)   # access token -> user, or None when inactive
        self.generation = 0
        self.url = ""

    def control(self):
        try:
            with open(os.path.join(self.folder, "control.json")) as f:
                control = json.load(f)
        except (OSError, ValueError):
            control = {}
        with self.lock:
            if control.get("generation", 0) > self.generation:
                self.generation = control["generation"]
                self.access = {t: None for t in self.access}
        return control

    def record(self, line):
        with self.lock, open(os.path.join(self.folder, "calls"), "a") as f:
            f.write(line + "\n")

    def grant(self, control, with_refresh):
        token = "at-" + secrets.token_urlsafe(24)
        answer = {"access_token": token, "token_type": "Bearer",
                  "expires_in": control.get("expires_in", 3600)}
        with self.lock:
            self.access[token] = self.user
            if with_refresh:
                refresh = "rt-" + secrets.token_urlsafe(24)
                self.refresh.add(refresh)
                answer["refresh_token"] = refresh
        return answer


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class Endpoints(BaseHTTPRequestHandler):
    issuer = None

    def answer(self, status, body, headers=()):
        data = json.dumps(body).encode("utf-8") if body is not None else b""
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def refuse(self, why):
        self.issuer.record("refused " + why)
        self.answer(400, {"error": "invalid_grant"})

    def do_GET(self):
        issuer = self.issuer
        issuer.control()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/.well-known/openid-configuration":
            issuer.record("discovery")
            return self.answer(200, {"issuer": issuer.url,
                                     "authorization_endpoint": issuer.url + "/authorize",
                                     "token_endpoint": issuer.url + "/token"})
        if url.path == "/authorize":
            issuer.record("authorize")
            if (query.get("client_id") != issuer.client or query.get("response_type") != "code"
                    or query.get("code_challenge_method") != "S256" or not query.get("code_challenge")
                    or not query.get("state") or not query.get("redirect_uri", "").startswith("http://127.0.0.1:")):
                return self.answer(400, {"error": "invalid_request"})
            code = "code-" + secrets.token_urlsafe(16)
            with issuer.lock:
                issuer.codes[code] = (query["code_challenge"], query["redirect_uri"], query["client_id"])
            location = query["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": query["state"]})
            return self.answer(302, None, [("Location", location)])
        self.answer(404, {"error": "not_found"})

    def do_POST(self):
        issuer = self.issuer
        control = issuer.control()
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode("utf-8")))
        if self.path != "/token":
            return self.answer(404, {"error": "not_found"})
        grant = form.get("grant_type", "")
        issuer.record("token " + grant)
        if form.get("client_id") != issuer.client:
            return self.refuse("client")
        if control.get("secret") and form.get("client_secret") != control["secret"]:
            return self.refuse("secret")
        if grant == "authorization_code":
            with issuer.lock:
                found = issuer.codes.pop(form.get("code", ""), None)
            if not found:
                return self.refuse("code")
            challenge, redirect_uri, client = found
            if form.get("redirect_uri") != redirect_uri:
                return self.refuse("redirect_uri")
            if challenge_of(form.get("code_verifier", "")) != challenge:
                return self.refuse("verifier")
            return self.answer(200, issuer.grant(control, True))
        if grant == "refresh_token":
            with issuer.lock:
                known = form.get("refresh_token", "") in issuer.refresh
            if not known or control.get("revoked"):
                return self.refuse("refresh_token")
            return self.answer(200, issuer.grant(control, False))
        self.refuse("grant_type")

    def log_message(self, *args):
        pass


class Introspection(BaseHTTPRequestHandler):
    issuer = None

    def do_POST(self):
        self.issuer.control()
        length = int(self.headers.get("Content-Length", "0"))
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("utf-8"))
        with self.issuer.lock:
            user = self.issuer.access.get(form.get("token", [""])[0])
        body = json.dumps({"active": True, "username": user} if user else {"active": False}).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    folder, cert, key, client, user = sys.argv[1:6]
    seeded = {}
    for arg in sys.argv[6:]:
        token, _, owner = arg.partition("=")
        seeded[token] = None if owner == "-" else owner
    issuer = Issuer(folder, client, user, seeded)
    Endpoints.issuer = Introspection.issuer = issuer
    https = ThreadingHTTPServer(("127.0.0.1", 0), Endpoints)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    https.socket = context.wrap_socket(https.socket, server_side=True)
    issuer.url = f"https://localhost:{https.server_address[1]}"
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Introspection)
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    ports = os.path.join(folder, "ports")
    with open(ports + ".new", "w") as f:
        f.write(f"{https.server_address[1]} {plain.server_address[1]}\n")
    os.rename(ports + ".new", ports)
    https.serve_forever()


if __name__ == "__main__":
    main()
