#!/usr/bin/env python3
"""The cloud commands through build/invoke against fake Google and Dropbox services on loopback
HTTPS (tests/support/fake_cloud.py); the desktop's default handler starts a stand-in browser
that follows the authorization address and sends the redirect to the application's listener.
Several commands run in one invoke process, so they share one token store."""

import json
import os
import subprocess
import sys
import tempfile

SRC = os.environ.get("VV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BIN = os.environ.get("VV_BINARY_DIR", os.path.join(SRC, "build"))
sys.path.insert(0, os.path.join(SRC, "tests", "support"))
from fake_browser import take_log as browser_log  # noqa: E402
from fake_cloud import DROPBOX_KEY, GOOGLE_ID, GOOGLE_SECRET, FakeCloud, s256  # noqa: E402

INVOKE = os.path.join(BIN, "invoke")
FAILURES = []

MANIFEST = {"version": 1, "appVersion": "2.0", "deviceName": "Phone", "lastSyncedAt": "2026-12-01T10:00:00Z",
            "sessions": [{"id": "O'Brien", "name": "Street", "project": "P", "fileCount": 1,
                          "lastModifiedAt": "2026-12-01T09:00:00Z"}]}
SESSION = {"version": 1, "session": {"id": "O'Brien", "name": "Street", "project": "P"},
           "entries": [{"id": "e1", "recorderFilename": "T001.WAV", "take": 1,
                        "markers": [{"id": "m1", "name": "Hit", "comment": "", "timestamp": "00:00:01:00"}]}]}
SECRETS = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


def run(env, *calls):
    """Runs (command, args) pairs in one process; returns (list of answers, stderr)."""
    argv = [INVOKE]
    for name, args in calls:
        argv += [name, json.dumps(args)]
    p = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120)
    answers = [json.loads(line) for line in p.stdout.splitlines()]
    for s in SECRETS:
        check(s not in p.stderr and all(s not in json.dumps(a) for a in answers), "a secret leaked: " + s)
    return answers, p.stderr


def page(heading):
    return ("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><head><meta charset='utf-8'>"
            "</head><body style='background:#000;color:#fff;font-family:Inter,sans-serif;display:flex;"
            "align-items:center;justify-content:center;height:100vh;margin:0'><div style='text-align:center'>"
            "<h1>" + heading + "</h1><p>Return to Redavide Vevav.</p></div></body></html>")


def google_layout(cloud, manifest_text=None):
    cloud.drive = []
    cloud.drive_item("root-velquora", "Velquora", "root", folder=True)
    cloud.drive_item("second-velquora", "Velquora", "root", folder=True)  # the first one counts
    cloud.drive_item("sessions-id", "sessions", "root-velquora", folder=True)
    cloud.drive_item("manifest-id", "sync_manifest.json", "root-velquora",
                     manifest_text if manifest_text is not None else json.dumps(MANIFEST))
    cloud.drive_item("obrien-id", "O'Brien", "sessions-id", folder=True)
    cloud.drive_item("session-id", "session.json", "obrien-id", json.dumps(SESSION))


def test_sign_in_failures(cloud, env):
    cases = [("deny", "Google error: access_denied"), ("both", "Google error: server_error"),
             ("nocode", "No code"),
             ("badstate", "State mismatch: the sign-in answer does not belong to this sign-in"),
             ("nostate", "State mismatch: the sign-in answer does not belong to this sign-in")]
    for answer, text in cases:
        cloud.server.take_requests()
        # A failed sign-in leaves the earlier connection in place.
        cloud.auth_answer = "ok"
        first, _ = run(env, ("cloud_auth_google", {}))
        cloud.auth_answer = answer
        answers, _ = run(env, ("cloud_auth_dropbox", {}), ("cloud_auth_google", {}), ("cloud_status", {}))
        cloud.auth_answer = "ok"
        check(first == [None], "sign-in before %s: %r" % (answer, first))
        check(answers[1] == text, "%s: %r" % (answer, answers[1]))
        check(answers[2] == {"dropbox": False, "google": False}, "%s leaves the store: %r" % (answer, answers[2]))
        tokens = [r for r in cloud.server.take_requests() if r.path in ("/token", "/oauth2/token")]
        check(len(tokens) == 1, "%s: no token request after a refused callback (%d)" % (answer, len(tokens)))
        log = browser_log(env)
        check(len(log) == 3 and log[-1].get("page") == "" and log[-2].get("page") == "",
              "%s: nothing sent to the browser: %r" % (answer, log))

    cloud.auth_answer = "ok"
    answers, _ = run(env, ("cloud_auth_google", {}), ("cloud_auth_dropbox", {}), ("cloud_status", {}))
    cloud.auth_answer = "deny"
    answers += run(env, ("cloud_auth_dropbox", {}))[0]
    cloud.auth_answer = "ok"
    check(answers == [None, None, {"dropbox": True, "google": True}, "Dropbox error: access_denied"],
          "both connected, then a refusal: %r" % answers)
    browser_log(env)

    # A missing credential names its setting; no browser is opened.
    for key, command in (("VV_DROPBOX_APP_KEY", "cloud_auth_dropbox"), ("VV_GOOGLE_CLIENT_ID", "cloud_auth_google"),
                         ("VV_GOOGLE_CLIENT_SECRET", "cloud_auth_google")):
        answers, _ = run(dict(env, **{key: ""}), (command, {}))
        check(key in answers[0] and "sign-in is not set up" in answers[0] and not browser_log(env),
              "missing %s: %r" % (key, answers[0]))

    # No refresh_token in Google's answer; a Dropbox answer without access_token.
    cloud.google_answer_extra = {"refresh_token": None}
    answers, _ = run(env, ("cloud_auth_google", {}), ("cloud_status", {}))
    cloud.google_answer_extra = {}
    check(answers == ["No refresh_token", {"dropbox": False, "google": False}], "no refresh_token: %r" % answers)
    cloud.google_answer_extra = {"access_token": None}
    answers, _ = run(env, ("cloud_auth_google", {}))
    cloud.google_answer_extra = {}
    check(answers == ["No access_token"], "no access_token: %r" % answers)
    cloud.dropbox_access = None
    answers, _ = run(env, ("cloud_auth_dropbox", {}))
    cloud.dropbox_access = "sl.dropbox-access"
    check(answers == ["No access_token in response"], "dropbox without access_token: %r" % answers)
    browser_log(env)


def test_sign_in(cloud, env):
    answers, _ = run(env, ("cloud_status", {}), ("cloud_auth_google", {}), ("cloud_status", {}),
                     ("cloud_auth_dropbox", {}), ("cloud_status", {}), ("cloud_disconnect_google", {}),
                     ("cloud_disconnect_google", {}), ("cloud_status", {}))
    check(answers == [{"dropbox": False, "google": False}, None, {"dropbox": False, "google": True}, None,
                      {"dropbox": True, "google": True}, None, None, {"dropbox": True, "google": False}],
          "sign-in and disconnect: %r" % answers)
    reqs = cloud.server.take_requests()
    check_google_requests(reqs)
    check_dropbox_requests(reqs)
    log = browser_log(env)
    check(len(log) == 2 and log[0].get("page") == page("&#10004; Google Drive Connected")
          and log[1].get("page") == page("&#10004; Dropbox Connected"), "success pages: %r" % log)


def check_google_requests(reqs):
    auth = [r for r in reqs if r.path == "/o/oauth2/v2/auth"][0]
    keys = [k for k, _ in auth.params]
    check(keys == ["client_id", "response_type", "scope", "redirect_uri", "state", "access_type", "prompt",
                   "code_challenge", "code_challenge_method"], "google authorization keys: %r" % keys)
    params = dict(auth.params)
    check(params["client_id"] == GOOGLE_ID and params["scope"] == "https://www.googleapis.com/auth/drive.file"
          and params["response_type"] == "code" and params["access_type"] == "offline"
          and params["prompt"] == "consent" and params["code_challenge_method"] == "S256",
          "google authorization values: %r" % params)
    check("&scope=https://www.googleapis.com/auth/drive.file&redirect_uri=http%3A%2F%2Flocalhost%3A" in auth.query
          and "%2Fcallback&state=" in auth.query and len(params["state"]) == 22,
          "google scope verbatim, redirect percent-encoded: %s" % auth.query)
    token = [r for r in reqs if r.path == "/token"][0]
    form = token.form()
    check([k for k, _ in form] == ["code", "client_id", "client_secret", "redirect_uri", "grant_type",
                                   "code_verifier"], "google exchange keys: %r" % form)
    form = dict(form)
    check(form["code"] == "4/0Ab%2Fcd", "the code is exchanged as written: %r" % form["code"])
    check(form["client_secret"] == GOOGLE_SECRET and form["grant_type"] == "authorization_code",
          "google exchange values")
    check(form["redirect_uri"] == params["redirect_uri"] and form["redirect_uri"].startswith("http://localhost:")
          and form["redirect_uri"].endswith("/callback"), "google redirect in the exchange: %r" % form)
    check(s256(form["code_verifier"]) == params["code_challenge"], "PKCE verifier matches the challenge")


def check_dropbox_requests(reqs):
    auth = [r for r in reqs if r.path == "/oauth2/authorize"][0]
    check([k for k, _ in auth.params] == ["client_id", "response_type", "code_challenge", "code_challenge_method",
                                          "redirect_uri", "state", "token_access_type"], "dropbox authorization keys")
    params = dict(auth.params)
    check(params["client_id"] == DROPBOX_KEY and params["token_access_type"] == "offline"
          and "redirect_uri=http%3A%2F%2Flocalhost%3A" in auth.query, "dropbox authorization values")
    token = [r for r in reqs if r.path == "/oauth2/token"][0]
    form = token.form()
    check([k for k, _ in form] == ["code", "grant_type", "client_id", "code_verifier", "redirect_uri"],
          "dropbox exchange keys: %r" % form)
    form = dict(form)
    check(form["redirect_uri"] == params["redirect_uri"] and s256(form["code_verifier"]) == params["code_challenge"],
          "dropbox exchange values")


def test_google_reads(cloud, env):
    google_layout(cloud)
    answers, err = run(env, ("cloud_auth_google", {}), ("cloud_google_manifest", {}),
                       ("cloud_google_session", {"sessionId": "O'Brien"}))
    check(isinstance(answers[1], dict) and answers[1].get("app_version") == "2.0"
          and answers[1]["sessions"][0]["id"] == "O'Brien", "google manifest: %r" % answers[1])
    check(isinstance(answers[2], dict) and answers[2]["entries"][0]["recorderFilename"] == "T001.WAV",
          "google session: %r" % answers[2])
    text = json.dumps(MANIFEST)
    check("[CloudSync] Raw manifest JSON (%d bytes): %s\n" % (len(text.encode()), text) in err,
          "manifest diagnostic line: %r" % err)
    reqs = cloud.server.take_requests()
    searches = [r for r in reqs if r.path == "/drive/v3/files"]
    check(len(searches) == 6, "two searches for the manifest, four for the session: %d" % len(searches))
    check(dict(searches[0].params) == {
        "q": "name='Velquora' and mimeType='application/vnd.google-apps.folder' and 'root' in parents and "
             "trashed=false", "fields": "files(id,name)"}, "top search: %r" % searches[0].params)
    check(searches[0].query.startswith("q=name%3D%27Velquora%27+and+")
          and searches[0].query.endswith("&fields=files%28id%2Cname%29"),
          "search parameters form-encoded in order: %s" % searches[0].query)
    check(dict(searches[1].params) == {"q": "name='sync_manifest.json' and 'root-velquora' in parents and "
                                            "trashed=false", "fields": "files(id)"}, "file search")
    check(dict(searches[4].params)["q"] == "name='O\\'Brien' and 'sessions-id' in parents and "
          "mimeType='application/vnd.google-apps.folder' and trashed=false", "the quote is escaped: %r" %
          dict(searches[4].params)["q"])
    downloads = [r.target for r in reqs if r.path.startswith("/drive/v3/files/")]
    check(downloads == ["/drive/v3/files/manifest-id?alt=media", "/drive/v3/files/session-id?alt=media"],
          "downloads: %r" % downloads)
    check(all(r.headers.get("Authorization") == "Bearer ya29.first-access" for r in reqs
              if r.path.startswith("/drive/")), "drive requests carry the bearer token")
    browser_log(env)


def test_google_refresh(cloud, env):
    google_layout(cloud)
    cloud.google_expires_in = 0  # expires_at = now: refreshed before first use
    answers, _ = run(env, ("cloud_auth_google", {}), ("cloud_google_manifest", {}), ("cloud_google_manifest", {}))
    check(answers[0] is None and isinstance(answers[1], dict) and isinstance(answers[2], dict),
          "refresh on expiry: %r" % answers)
    check(cloud.refreshes == 1, "refreshed once, then the new token lasts: %d" % cloud.refreshes)
    refresh = [r for r in cloud.server.take_requests() if r.path == "/token"][1]
    check([k for k, _ in refresh.form()] == ["client_id", "client_secret", "refresh_token", "grant_type"]
          and dict(refresh.form())["grant_type"] == "refresh_token", "refresh form: %r" % refresh.form())

    # A refresh that fails keeps the expired tokens; the next command tries again.
    cloud.refreshes = 0
    cloud.google_access = "ya29.first-access"
    cloud.refresh_answer = (400, json.dumps({"error": "invalid_grant"}))
    answers, _ = run(env, ("cloud_auth_google", {}), ("cloud_google_manifest", {}), ("cloud_status", {}),
                     ("cloud_google_session", {"sessionId": "O'Brien"}))
    check(answers[1] == "No access_token" and answers[2]["google"] and answers[3] == "No access_token"
          and cloud.refreshes == 2, "failed refresh: %r, %d" % (answers, cloud.refreshes))
    cloud.refresh_answer = (200, "not json")
    answers, _ = run(env, ("cloud_auth_google", {}), ("cloud_google_manifest", {}))
    check(str(answers[1]).startswith("Parse failed: "), "refresh answer not JSON: %r" % answers[1])
    cloud.refresh_answer = None

    # A refresh that succeeds, then a search that fails: the new tokens stay.
    cloud.refreshes = 0
    cloud.google_access = "ya29.first-access"
    cloud.drive = []
    answers, _ = run(env, ("cloud_auth_google", {}), ("cloud_google_manifest", {}), ("cloud_google_manifest", {}))
    check(answers[1] == "No 'Velquora' folder found in Google Drive" and answers[2] == answers[1]
          and cloud.refreshes == 1, "refresh kept after a failed search: %r %d" % (answers, cloud.refreshes))
    cloud.google_expires_in = 3599
    cloud.google_access = "ya29.first-access"
    browser_log(env)


def test_google_errors(cloud, env):
    google_layout(cloud, manifest_text="{not json" + "x" * 300)
    answers, err = run(env, ("cloud_auth_google", {}), ("cloud_google_manifest", {}),
                       ("cloud_google_session", {"sessionId": "missing"}))
    check(str(answers[1]).startswith("Parse error: ") and answers[1].endswith(" \u2014 raw: {not json" + "x" * 191),
          "google manifest not JSON: %r" % answers[1])
    check(answers[2] == "Folder 'missing' not found", "missing session folder: %r" % answers[2])
    check("[CloudSync] Raw manifest JSON (309 bytes): {not json" in err, "diagnostic before the parse")

    cloud.drive = [d for d in cloud.drive if d["id"] != "session-id"]
    answers, _ = run(env, ("cloud_auth_google", {}), ("cloud_google_session", {"sessionId": "O'Brien"}))
    check(answers[1] == "File 'session.json' not found", "missing session file: %r" % answers[1])

    # The token stops being accepted after the sign-in: the top-level search gets an error object.
    google_layout(cloud)
    cloud.revoke_after_sign_in = True
    answers, _ = run(env, ("cloud_auth_google", {}), ("cloud_google_manifest", {}))
    cloud.revoke_after_sign_in = False
    cloud.google_access = "ya29.first-access"
    check(answers[1] == "No files array", "revoked Google token: %r" % answers[1])
    browser_log(env)


def test_dropbox_reads(cloud, env):
    cloud.dropbox_files = {"/sync_manifest.json": json.dumps(MANIFEST),
                           "/sessions/Caf\u00e9 'x'/session.json": json.dumps(SESSION)}
    answers, err = run(env, ("cloud_auth_dropbox", {}), ("cloud_dropbox_manifest", {}),
                       ("cloud_dropbox_session", {"sessionId": "Caf\u00e9 'x'"}),
                       ("cloud_dropbox_session", {"sessionId": "nope"}))
    check(isinstance(answers[1], dict) and answers[1].get("device_name") == "Phone", "dropbox manifest: %r" % answers[1])
    check(isinstance(answers[2], dict) and answers[2]["session"]["id"] == "O'Brien", "dropbox session: %r" % answers[2])
    check(answers[3] == "Dropbox API error: 409 Conflict", "missing dropbox file: %r" % answers[3])
    check("[CloudSync]" not in err, "no diagnostic line for Dropbox")
    dl = [r for r in cloud.server.take_requests() if r.path == "/2/files/download"]
    check(dl[0].method == "POST" and dl[0].body == b"" and dl[0].headers.get("Dropbox-API-Arg") ==
          '{"path":"/sync_manifest.json"}' and dl[0].headers.get("Authorization") == "Bearer sl.dropbox-access",
          "dropbox download request")
    check(dl[1].headers.get("Dropbox-API-Arg") == '{"path":"/sessions/Caf\\u00e9 \'x\'/session.json"}',
          "dropbox path argument: %r" % dl[1].headers.get("Dropbox-API-Arg"))

    cloud.dropbox_files["/sync_manifest.json"] = "{not json"
    answers, _ = run(env, ("cloud_auth_dropbox", {}), ("cloud_dropbox_manifest", {}))
    check(str(answers[1]).startswith("Parse error: ") and "raw" not in answers[1], "dropbox not JSON: %r" % answers[1])

    # The token stops being accepted after the sign-in: 401 until the user signs in again.
    cloud.revoke_after_sign_in = True
    answers, _ = run(env, ("cloud_auth_dropbox", {}), ("cloud_dropbox_manifest", {}))
    cloud.revoke_after_sign_in = False
    cloud.dropbox_access = "sl.dropbox-access"
    check(answers[1] == "Dropbox API error: 401 Unauthorized", "expired dropbox token: %r" % answers[1])
    browser_log(env)


def main():
    cloud = FakeCloud().start()
    SECRETS.extend([GOOGLE_SECRET, "ya29.first-access", "1//refresh-token", "sl.dropbox-access", "4/0Ab%2Fcd"])
    try:
        with tempfile.TemporaryDirectory() as tmp:
            env = cloud.environment(tmp)
            test_sign_in(cloud, env)
            test_sign_in_failures(cloud, env)
            test_google_reads(cloud, env)
            test_google_refresh(cloud, env)
            test_google_errors(cloud, env)
            test_dropbox_reads(cloud, env)
    finally:
        cloud.stop()
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
