#!/usr/bin/env python3
"""A browser for the sign-in tests, started by pollnap as $BROWSER with the
authorization URL: it asks the issuer (over HTTPS, trusting SSL_CERT_FILE),
takes the redirect the issuer answers with, and makes that request to
pollnap's redirect port; then it tries a second request to the same port.

    browser.py URL

POLLNAP_TEST_BROWSER_LOG names the file it appends its findings to, one
line each: "redirect STATUS" (what pollnap answered), then "second refused"
or "second answered". With POLLNAP_TEST_BROWSER=wrongstate it brings back
another state than the issuer gave."""

import http.client
import os
import ssl
import sys
import urllib.parse


def log(line):
    with open(os.environ["POLLNAP_TEST_BROWSER_LOG"], "a") as f:
        f.write(line + "\n")


def issuer_redirect(url):
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=os.environ.get("SSL_CERT_FILE"))
    connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=10)
    connection.request("GET", parts.path + "?" + parts.query)
    reply = connection.getresponse()
    return reply.getheader("Location")


def ask(port, target):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", target)
    return connection.getresponse().status


def main():
    location = issuer_redirect(sys.argv[1])
    if not location:
        log("no redirect")
        return
    parts = urllib.parse.urlsplit(location)
    query = dict(urllib.parse.parse_qsl(parts.query))
    if os.environ.get("POLLNAP_TEST_BROWSER") == "wrongstate":
        query["state"] = "not-the-state"
    target = parts.path + "?" + urllib.parse.urlencode(query)
    log(f"redirect {ask(parts.port, target)}")
    try:
        ask(parts.port, target)
        log("second answered")
    except OSError:
        log("second refused")


if __name__ == "__main__":
    main()
