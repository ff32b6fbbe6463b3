"""A small WebDriver client for driving the real application window through WebKitWebDriver.

Plain urllib, no packages. Typical use:

    from webdriver import AppSession
    with AppSession() as s:             # starts WebKitWebDriver and the app with --automation
        s.wait_for(lambda: s.execute("return document.title") == "Redavide Vevav")
        s.invoke("is_directory", {"path": "/"})      # window.__VV__.invoke from the page
        s.find("css selector", "button").click()

The session uses a fresh XDG_DATA_HOME (s.data_home) unless one is given. A failing test can
call s.screenshot(name); AppSession saves one automatically when the `with` block raises.
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def binary_dir():
    return os.environ.get("VV_BINARY_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..", "build")


def app_binary():
    """The application as the tests run it: the test program, which has the test switches."""
    return os.path.join(binary_dir(), "redavide-vevav-test")


def shipped_binary():
    """The application that is run and packaged (no test switches)."""
    return os.path.join(binary_dir(), "redavide-vevav")


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def click(self):
        self.session._cmd("POST", f"/element/{self.id}/click", {})

    @property
    def text(self):
        return self.session._cmd("GET", f"/element/{self.id}/text")

    def attribute(self, name):
        return self.session._cmd("GET", f"/element/{self.id}/attribute/{name}")

    def send_keys(self, text):
        self.session._cmd("POST", f"/element/{self.id}/value", {"text": text})


class AppSession:
    def __init__(self, binary=None, args=None, env=None, data_home=None, timeout=60):
        self.binary = binary or app_binary()
        self.args = ["--automation"] + list(args or [])
        self.timeout = timeout
        self._own_home = data_home is None
        self.data_home = data_home or tempfile.mkdtemp(prefix="vv-e2e-data-")
        self.env = dict(os.environ)
        self.env["XDG_DATA_HOME"] = self.data_home
        self.env.update(env or {})
        self.driver = None
        self.session_id = None
        self.base = None

    # --- lifetime ---
    def start(self):
        if not shutil.which("WebKitWebDriver"):
            raise WebDriverError("WebKitWebDriver is not installed")
        port = free_port()
        self.base = f"http://127.0.0.1:{port}"
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while True:
            try:
                self._http("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline:
                    raise WebDriverError("WebKitWebDriver did not come up")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": os.path.abspath(self.binary), "args": self.args}}}}
        value = self._http("POST", "/session", caps)
        self.session_id = value["sessionId"]
        return self

    def close(self):
        """Ends the session (which closes the window) and the driver."""
        if self.session_id:
            try:
                self._http("DELETE", f"/session/{self.session_id}")
            except Exception:
                pass
            self.session_id = None
        if self.driver:
            self.driver.terminate()
            try:
                self.driver.wait(10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
            self.driver = None
        if self._own_home:
            shutil.rmtree(self.data_home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and self.session_id:
            # The driver's screenshot can hang once the page stops painting under Xvfb:
            # a failing test is not held up by it for long.
            self.timeout = min(self.timeout, 10)
            try:
                path = self.screenshot("failure")
                print(f"screenshot of the failure: {path}", file=sys.stderr)
            except Exception as e:  # the window may already be gone
                print(f"no screenshot: {e}", file=sys.stderr)
        self.close()
        return False

    # --- protocol ---
    def _http(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=self.timeout) as r:
                payload = json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            v = payload.get("value", {})
            raise WebDriverError(f"{method} {path}: {v.get('error')}: {v.get('message')}") from None
        return payload.get("value")

    def _cmd(self, method, path, body=None):
        return self._http(method, f"/session/{self.session_id}{path}", body)

    # --- page ---
    def execute(self, script, *args):
        """Runs a function body synchronously in the page; returns its value."""
        return self._cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs a function body whose last argument is the callback that finishes it."""
        return self._cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, name, args=None):
        """window.__VV__.invoke from the page: {"ok": result} or {"err": text}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__VV__.invoke(arguments[0], arguments[1])"
            ".then(r => done({ok: r === undefined ? null : r}), e => done({err: String(e)}));",
            name, args or {})

    def title(self):
        return self._cmd("GET", "/title")

    def find(self, using, value):
        v = self._cmd("POST", "/element", {"using": using, "value": value})
        return Element(self, v[ELEMENT_KEY])

    def find_all(self, using, value):
        return [Element(self, v[ELEMENT_KEY]) for v in self._cmd("POST", "/elements", {"using": using, "value": value})]

    def window_rect(self):
        return self._cmd("GET", "/window/rect")

    def screenshot(self, name):
        """Saves a PNG of the page into the build folder's e2e-screenshots/ and returns its path."""
        folder = os.path.join(binary_dir(), "e2e-screenshots")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"{name}-{int(time.time())}.png")
        png = base64.b64decode(self._cmd("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return path

    def wait_for(self, condition, timeout=20, interval=0.1):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = condition()
                if last:
                    return last
            except WebDriverError:
                pass
            time.sleep(interval)
        raise WebDriverError(f"condition not met within {timeout}s (last value {last!r})")


if __name__ == "__main__":
    # A library, not a test.
    sys.exit(0)
