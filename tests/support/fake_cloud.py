"""Fake Google (OAuth, Drive) and Dropbox (OAuth, content) services on one loopback HTTPS server,
and a stand-in browser, for the cloud sign-in and file access tests.

    cloud = FakeCloud().start()
    env = cloud.environment(tmp)      # settings + XDG stand-ins that make the desktop's
                                      # default handler run fake_browser.py
    cloud.drive_file(...), cloud.dropbox_files[...] = ...
    cloud.auth_answer = "ok" | "deny" | "nocode" | "badstate" | "nostate"

The authorization endpoints answer the way the real ones do after the user approved: a 302 to the
redirect address with code and state (or error). The token endpoints check the PKCE verifier
against the challenge of the authorization request and the client credentials. Drive and Dropbox
check the bearer token.
"""

import base64
import hashlib
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_https import FakeHttps, Reply  # noqa: E402
import fake_desktop  # noqa: E402

GOOGLE_ID = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com"
GOOGLE_SECRET = "GOCSPX-abcdefghijklmnopqrstuvwxyz12"
DROPBOX_KEY = "abcdefghij12345"
FOLDER = "application/vnd.google-apps.folder"


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()


class FakeCloud:
    def __init__(self):
        self.server = FakeHttps(self._handle)
        self.auth_answer = "ok"
        self.code = "4/0Ab%2Fcd"          # as written in the redirect (a slash and a percent sign)
        self.challenges = {}              # code -> (challenge, redirect_uri)
        self.google_expires_in = 3599
        self.google_answer_extra = {}
        self.refresh_answer = None        # None: a good answer; else (status, body)
        self.google_access = "ya29.first-access"
        self.google_refresh = "1//refresh-token"
        self.dropbox_access = "sl.dropbox-access"
        self.drive = []                   # dicts: id, name, parent, mimeType, content
        self.dropbox_files = {}           # path -> text
        self.refreshes = 0
        self.revoke_after_sign_in = False  # the service stops accepting a token once issued
        self.auth_delay = 0.0             # seconds the authorization page takes (a user reading it)

    # ---- set-up ----
    def start(self):
        self.server.start()
        return self

    def stop(self):
        self.server.stop()

    def drive_item(self, id_, name, parent, content=None, folder=False):
        self.drive.append({"id": id_, "name": name, "parent": parent,
                           "mimeType": FOLDER if folder else "application/json", "content": content})

    def environment(self, tmp):
        """Environment for build/invoke: the settings aimed at this server, and the desktop's
        default handler replaced by the stand-in browser."""
        here = os.path.dirname(os.path.abspath(__file__))
        browser = os.path.join(here, "fake_browser.py")
        log = os.path.join(tmp, "browser.log")
        command = "%s %s %%u" % (sys.executable, browser)
        desktop = fake_desktop.handlers_env(tmp, {"x-scheme-handler/https": command, "x-scheme-handler/http": command})
        env = dict(os.environ, **desktop)
        url = self.server.url
        env.update({
            "XDG_DATA_HOME": os.path.join(tmp, "data"),
            "VV_HTTP_EXTRA_CA_FILE": self.server.ca_file,
            "VV_GOOGLE_CLIENT_ID": GOOGLE_ID,
            "VV_GOOGLE_CLIENT_SECRET": GOOGLE_SECRET,
            "VV_DROPBOX_APP_KEY": DROPBOX_KEY,
            "VV_GOOGLE_AUTH_URL": url,
            "VV_GOOGLE_TOKEN_URL": url,
            "VV_GOOGLE_API_URL": url + "/",   # a trailing slash is fine
            "VV_DROPBOX_AUTH_URL": url,
            "VV_DROPBOX_API_URL": url,
            "VV_DROPBOX_CONTENT_URL": url,
            "FAKE_BROWSER_LOG": log,
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    # ---- the services ----
    def _handle(self, req):
        p = req.path
        if p in ("/o/oauth2/v2/auth", "/oauth2/authorize"):
            return self._authorize(req)
        if p == "/token":
            return self._google_token(req)
        if p == "/oauth2/token":
            return self._dropbox_token(req)
        if p == "/drive/v3/files":
            return self._drive_search(req)
        if p.startswith("/drive/v3/files/"):
            return self._drive_download(req)
        if p == "/2/files/download":
            return self._dropbox_download(req)
        return None

    def _authorize(self, req):
        params = dict(req.params)
        redirect = params["redirect_uri"]
        state = params["state"]
        self.challenges[self.code] = (params["code_challenge"], redirect)
        answers = {
            "ok": "state=%s&code=%s" % (state, self.code),
            "deny": "error=access_denied&state=%s" % state,
            "both": "code=%s&error=server_error&state=%s" % (self.code, state),
            "nocode": "state=%s" % state,
            "badstate": "state=%sX&code=%s" % (state, self.code),
            "nostate": "code=%s" % self.code,
        }
        return Reply(302, b"", headers=[("Location", redirect + "?" + answers[self.auth_answer])],
                     delay=self.auth_delay)

    def _check_pkce(self, form):
        challenge, redirect = self.challenges.get(form.get("code"), (None, None))
        return (challenge is not None and s256(form.get("code_verifier", "")) == challenge
                and form.get("redirect_uri") == redirect)

    def _google_token(self, req):
        form = dict(req.form())
        if form.get("client_id") != GOOGLE_ID or form.get("client_secret") != GOOGLE_SECRET:
            return Reply.json({"error": "invalid_client"}, 401)
        if form.get("grant_type") == "refresh_token":
            self.refreshes += 1
            if self.refresh_answer is not None:
                status, body = self.refresh_answer
                return Reply(status, body, content_type="application/json")
            if form.get("refresh_token") != self.google_refresh:
                return Reply.json({"error": "invalid_grant"}, 400)
            self.google_access = "ya29.refreshed-%d" % self.refreshes
            return Reply.json({"access_token": self.google_access, "expires_in": 3599,
                               "refresh_token": "1//a-new-one-that-must-be-ignored"})
        if not self._check_pkce(form):
            return Reply.json({"error": "invalid_grant"}, 400)
        answer = {"access_token": self.google_access, "refresh_token": self.google_refresh,
                  "expires_in": self.google_expires_in, "token_type": "Bearer"}
        answer.update(self.google_answer_extra)
        if self.revoke_after_sign_in:
            self.google_access = "ya29.revoked"
        return Reply.json({k: v for k, v in answer.items() if v is not None})

    def _dropbox_token(self, req):
        form = dict(req.form())
        if form.get("client_id") != DROPBOX_KEY or not self._check_pkce(form):
            return Reply.json({"error": "invalid_grant"}, 400)
        answer = {"access_token": self.dropbox_access, "token_type": "bearer", "expires_in": 14400,
                  "refresh_token": "dropbox-refresh", "account_id": "dbid:x"}
        if self.revoke_after_sign_in:
            self.dropbox_access = "sl.revoked"
        return Reply.json({k: v for k, v in answer.items() if v is not None})

    def _google_authorized(self, req):
        return req.headers.get("Authorization") == "Bearer " + self.google_access

    def _drive_search(self, req):
        if not self._google_authorized(req):
            return Reply.json({"error": {"code": 401, "message": "Request had invalid authentication credentials."}}, 401)
        q = dict(req.params)["q"]
        found = [f for f in self.drive if self._matches(f, q)]
        return Reply.json({"files": [{"id": f["id"], "name": f["name"]} for f in found]})

    @staticmethod
    def _unescape(s):
        out, i = [], 0
        while i < len(s):
            if s[i] == "\\" and i + 1 < len(s):
                out.append(s[i + 1])
                i += 2
            else:
                out.append(s[i])
                i += 1
        return "".join(out)

    def _matches(self, f, q):
        # The three query shapes the application sends; names and parents are escaped.
        import re
        lit = r"'((?:[^'\\]|\\.)*)'"
        name = re.search(r"name=" + lit, q)
        parent = re.search(lit + r" in parents", q)
        if not name or not parent:
            return False
        if self._unescape(name.group(1)) != f["name"] or self._unescape(parent.group(1)) != f["parent"]:
            return False
        if "mimeType='%s'" % FOLDER in q and f["mimeType"] != FOLDER:
            return False
        return True

    def _drive_download(self, req):
        if not self._google_authorized(req):
            return Reply.json({"error": {"code": 401, "message": "invalid credentials"}}, 401)
        file_id = urllib.parse.unquote(req.path[len("/drive/v3/files/"):])
        if dict(req.params).get("alt") != "media":
            return Reply(400, "alt=media expected")
        for f in self.drive:
            if f["id"] == file_id:
                return Reply(200, f["content"] or "", content_type="application/json; charset=utf-8")
        return Reply.json({"error": {"code": 404, "message": "File not found"}}, 404)

    def _dropbox_download(self, req):
        if req.headers.get("Authorization") != "Bearer " + self.dropbox_access:
            return Reply.json({"error_summary": "expired_access_token/"}, 401)
        arg = json.loads(req.headers.get("Dropbox-API-Arg"))
        text = self.dropbox_files.get(arg["path"])
        if text is None:
            return Reply.json({"error_summary": "path/not_found/"}, 409)
        return Reply(200, text, content_type="application/octet-stream")
