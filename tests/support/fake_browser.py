"""A stand-in for the user's browser in sign-in tests: opens the authorization address (on the
fake provider, trusting the test certificate), takes the redirect it answers with and sends it
to the application's loopback listener as a browser would: one GET of the address as written.
Appends what it did to $FAKE_BROWSER_LOG as one JSON line (auth_url, callback, page)."""

import http.client
import json
import os
import socket
import ssl
import sys
import urllib.parse


def take_log(env):
    """What the stand-in browser did since the last call, one dict per address it opened;
    the log is emptied."""
    path = env["FAKE_BROWSER_LOG"]
    if not os.path.exists(path):
        return []
    with open(path) as f:
        entries = [json.loads(line) for line in f]
    os.unlink(path)
    return entries


def main():
    auth_url = sys.argv[1]
    entry = {"auth_url": auth_url}
    try:
        u = urllib.parse.urlsplit(auth_url)
        ctx = ssl.create_default_context(cafile=os.environ["VV_HTTP_EXTRA_CA_FILE"])
        conn = http.client.HTTPSConnection(u.hostname, u.port, context=ctx, timeout=10)
        conn.request("GET", u.path + "?" + u.query)
        resp = conn.getresponse()
        location = resp.getheader("Location")
        conn.close()
        r = urllib.parse.urlsplit(location)
        target = location[location.index(r.path):]  # exactly as written by the provider
        entry["callback"] = target
        with socket.create_connection(("127.0.0.1", r.port), timeout=10) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: fake-browser\r\n\r\n" % (target, r.netloc)).encode())
            page = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                page += chunk
        entry["page"] = page.decode("utf-8", "replace")
    except Exception as e:  # noqa: BLE001 - the log tells the test what went wrong
        entry["error"] = repr(e)
    with open(os.environ["FAKE_BROWSER_LOG"], "a") as f:
        f.write(json.dumps(entry) + "\n")


if __name__ == "__main__":
    main()
