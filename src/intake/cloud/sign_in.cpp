// Sign-in: OAuth 2.0 authorization code with PKCE S256 and a one-shot loopback redirect.
#include "intake/cloud/sign_in.hpp"

#include <netinet/in.h>

#include <map>
#include <vector>

#include "intake/cloud/internal.hpp"
#include "support/base64.hpp"
#include "support/desktop.hpp"
#include "support/error.hpp"
#include "support/files/fd.hpp"
#include "support/http.hpp"
#include "support/net/socket.hpp"
#include "support/openssl.hpp"
#include "support/unicode.hpp"

namespace cloud_api {

namespace json = support::json;
namespace net = support::net;
using support::Error;
using support::files::UniqueFd;

namespace {

std::string base64url(const unsigned char* data, size_t size) {
    // The padding is stripped and + and / are mapped to - and _, which gives the URL-safe form
    // that the PKCE and state values need. 32 bytes make 44 base64 characters with one '=', so 43
    // are left.
    std::string s = support::base64_encode(data, size);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& ch : s) {
        if (ch == '+') ch = '-';
        else if (ch == '/') ch = '_';
    }
    return s;
}

void random_bytes(unsigned char* out, size_t size) {
    // Anything but 1 from rand_bytes is a failure; the size is cast to int, which is fine for the
    // 16 and 32 bytes asked for here.
    if (support::openssl::functions().rand_bytes(out, static_cast<int>(size)) != 1) throw Error("The secure random generator failed");
}

std::string wait_text(std::chrono::milliseconds wait) {
    auto ms = wait.count();
    // Whole minutes are written as minutes (60000 gives "1 minute", 120000 gives "2 minutes").
    // Anything else is written as seconds rounded up, so 1500 ms gives "2 seconds". Zero counts as
    // whole minutes: "0 minutes".
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
    auto s = (ms + 999) / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// The request line, read through a buffer of kMaxRequestLine bytes.
std::string read_request_line(net::Stream& stream) {
    std::string line;
    try {
        line = stream.read_line(kMaxRequestLine - 1,
                                "the request line is longer than " + std::to_string(kMaxRequestLine) + " bytes");
    } catch (const Error& e) {
        throw Error("Read error: " + e.message());
    }
    // The line is checked for valid UTF-8 before it is parsed, so parse_callback only ever sees
    // valid text.
    if (!support::unicode::is_valid_utf8(line)) throw Error("Read error: stream did not contain valid UTF-8");
    return line;
}

// The loopback listener on a port the system chooses, and that port.
UniqueFd open_listener(uint16_t& port) {
    UniqueFd listener;
    try {
        // Port 0 lets the system pick a free loopback port; 8 is the listen backlog.
        listener = net::listen_tcp(INADDR_LOOPBACK, 0, 8);
    } catch (const Error& e) {
        throw Error("Failed to bind: " + e.message());
    }
    try {
        // The port has to be read back, because 0 was asked for; it becomes part of the redirect
        // address.
        port = net::local_port(listener.get());
    } catch (const Error& e) {
        throw Error("Failed to read the listener's port: " + e.message());
    }
    return listener;
}

// What the token exchange needs: the code, the exact redirect address that was sent in the
// authorization request, and the PKCE verifier that matches the challenge sent there.
struct Callback {
    std::string code;
    std::string redirect_uri;
    std::string verifier;
};

struct FlowSpec {
    const char* provider;  // "Google" / "Dropbox": the error prefix
    const char* heading;   // of the success page
    // The authorization address for this redirect, state and challenge.
    std::function<std::string(const std::string& redirect_enc, const std::string& state, const std::string& challenge)>
        authorization_url;
};

// Steps 1 to 12 of a flow: the code from the browser's redirect.
Callback run_redirect(const FlowSpec& spec, const BrowserOpener& open_browser, std::chrono::milliseconds wait) {
    // A fresh verifier and state for each sign-in, so an answer meant for another attempt fails
    // the state check.
    Pkce pkce = generate_pkce();
    std::string state = make_state();

    uint16_t port = 0;
    UniqueFd listener = open_listener(port);
    std::string redirect_uri = "http://localhost:" + std::to_string(port) + "/callback";

    std::string url = spec.authorization_url(urlencoding(redirect_uri), state, pkce.challenge);
    try {
        open_browser(url);
    } catch (const std::exception& e) {
        throw Error(std::string("Failed to open browser: ") + e.what());
    }

    // One deadline covers both the accept and the read, so the whole wait after the browser opens
    // is bounded by `wait`, not by `wait` for each step.
    const auto deadline = net::Clock::now() + wait;
    UniqueFd conn;
    try {
        conn = net::accept_until(listener.get(), deadline);
    } catch (const Error& e) {
        throw Error("Failed to accept: " + e.message());
    }
    // An empty descriptor from accept_until means the deadline passed with no connection.
    if (!conn) throw Error("Sign-in timed out: the browser did not come back within " + wait_text(wait));

    net::Stream stream(conn.get(), deadline, wait, "the browser sent no request within " + wait_text(wait));
    // Only the request line is read; the headers and any body are never looked at.
    std::map<std::string, std::string> params = parse_callback(read_request_line(stream));

    // The state is checked before error and code, so a request that does not belong to this
    // sign-in never has its error or code acted on.
    auto got_state = params.find("state");
    if (got_state == params.end() || got_state->second != state)
        throw Error("State mismatch: the sign-in answer does not belong to this sign-in");
    if (auto err = params.find("error"); err != params.end())
        throw Error(std::string(spec.provider) + " error: " + err->second);
    auto code = params.find("code");
    if (code == params.end()) throw Error("No code");

    // A failed write of the page is ignored: the code is already in hand.
    try {
        stream.write_all(success_page(spec.heading));
    } catch (const Error&) {
        // the browser shows its own message; the code is ours all the same
    }
    // The browser sees the whole page: the close does not reset it.
    net::linger_close(std::move(conn), std::chrono::milliseconds(200));
    return Callback{code->second, redirect_uri, pkce.verifier};
}

// The token endpoint's answer as JSON, whatever its status.
json::Value exchange(const std::string& url, const support::http::Form& form) {
    // The form is posted to the token endpoint. A transport failure is reported as "Token exchange
    // failed: ", a failure while reading the body as "Parse failed: ".
    support::http::Response r;
    try {
        r = support::http::post_form(url, form);
    } catch (const support::http::Error& e) {
        throw Error(std::string(e.in_body() ? "Parse failed: " : "Token exchange failed: ") + e.what());
    }
    return parse_answer(r);
}

}  // namespace

// The RFC 3986 unreserved characters are kept as they are; every other byte becomes %XX in
// upper-case hex, so a space gives %20, "/" gives %2F and é (C3 A9) gives %C3%A9.
std::string urlencoding(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
            ch == '_' || ch == '~') {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            out.push_back(hex[ch >> 4]);
            out.push_back(hex[ch & 15]);
        }
    }
    return out;
}

Pkce generate_pkce() {
    unsigned char raw[32];
    random_bytes(raw, sizeof raw);
    Pkce p;
    p.verifier = base64url(raw, sizeof raw);
    unsigned char digest[32];
    // S256: the challenge is base64url(SHA-256 of the 43 ASCII characters of the verifier), so it
    // is 43 characters as well.
    support::openssl::functions().sha256(reinterpret_cast<const unsigned char*>(p.verifier.data()), p.verifier.size(), digest);
    p.challenge = base64url(digest, sizeof digest);
    return p;
}

std::string make_state() {
    unsigned char raw[16];
    random_bytes(raw, sizeof raw);
    // 16 random bytes give a 22-character state.
    return base64url(raw, sizeof raw);
}

std::map<std::string, std::string> parse_callback(std::string_view line) {
    // Split at runs of whitespace; the second part is the target.
    std::vector<std::string_view> parts;
    size_t i = 0;
    auto is_space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; };
    // Only the first two words are collected. For "GET /callback?code=abc&state=xyz HTTP/1.1" the
    // parts are "GET" and "/callback?code=abc&state=xyz".
    while (i < line.size() && parts.size() < 2) {
        while (i < line.size() && is_space(line[i])) ++i;
        size_t b = i;
        while (i < line.size() && !is_space(line[i])) ++i;
        if (i > b) parts.push_back(line.substr(b, i - b));
    }
    if (parts.size() < 2) throw Error("Bad request");
    std::string_view target = parts[1];
    size_t q = target.find('?');
    if (q == std::string_view::npos) throw Error("No query params");
    std::string_view query = target.substr(q + 1);
    // Anything after a second '?' is dropped from the query.
    query = query.substr(0, query.find('?'));

    std::map<std::string, std::string> params;
    size_t pos = 0;
    for (;;) {
        size_t amp = query.find('&', pos);
        std::string_view piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        size_t eq = piece.find('=');
        // Values are kept as they arrived, with no percent-decoding. A piece without '=' is
        // skipped, and when a key repeats, the last value wins.
        if (eq != std::string_view::npos) params[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return params;
}

std::string success_page(std::string_view heading) {
    // The heading goes into the HTML as it is; both callers pass fixed text with the &#10004;
    // check-mark entity. There is no Content-Length, so the close marks the end of the page.
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><head><meta charset='utf-8'></head><body style='background:#000;color:#fff;font-family:Inter,"
           "sans-serif;display:flex;align-items:center;justify-content:center;height:100vh;margin:0'><div "
           "style='text-align:center'><h1>" +
           std::string(heading) + "</h1><p>Return to Redavide Vevav.</p></div></body></html>";
}

GoogleTokens google_auth_with(const BrowserOpener& open_browser, std::chrono::milliseconds wait) {
    // Both settings are read before any browser opens, so a missing one fails at once.
    std::string client_id = required_setting("VV_GOOGLE_CLIENT_ID", "Google Drive");
    std::string client_secret = required_setting("VV_GOOGLE_CLIENT_SECRET", "Google Drive");
    FlowSpec spec{"Google", "&#10004; Google Drive Connected",
                  [&](const std::string& redirect, const std::string& state, const std::string& challenge) {
                      // access_type=offline and prompt=consent are asked for so that the answer
                      // holds a refresh token, which is required below.
                      return endpoint("VV_GOOGLE_AUTH_URL", "/o/oauth2/v2/auth") + "?client_id=" + client_id +
                             "&response_type=code&scope=" + kDriveScope + "&redirect_uri=" + redirect +
                             "&state=" + state + "&access_type=offline&prompt=consent&code_challenge=" + challenge +
                             "&code_challenge_method=S256";
                  }};
    Callback cb = run_redirect(spec, open_browser, wait);
    json::Value answer = exchange(endpoint("VV_GOOGLE_TOKEN_URL", "/token"),
                                  {{"code", cb.code},
                                   {"client_id", client_id},
                                   {"client_secret", client_secret},
                                   {"redirect_uri", cb.redirect_uri},
                                   {"grant_type", "authorization_code"},
                                   {"code_verifier", cb.verifier}});
    GoogleTokens t;
    t.access_token = string_member(answer, "access_token", "No access_token");
    // A Google answer without a refresh_token fails the whole sign-in, even when it holds an
    // access token.
    t.refresh_token = string_member(answer, "refresh_token", "No refresh_token");
    t.expires_at = unix_now() + expires_in(answer);
    return t;
}

std::string dropbox_auth_with(const BrowserOpener& open_browser, std::chrono::milliseconds wait) {
    // Dropbox needs only the app key: there is no client secret, and PKCE alone ties the code to
    // this sign-in.
    std::string app_key = required_setting("VV_DROPBOX_APP_KEY", "Dropbox");
    FlowSpec spec{"Dropbox", "&#10004; Dropbox Connected",
                  [&](const std::string& redirect, const std::string& state, const std::string& challenge) {
                      return endpoint("VV_DROPBOX_AUTH_URL", "/oauth2/authorize") + "?client_id=" + app_key +
                             "&response_type=code&code_challenge=" + challenge +
                             "&code_challenge_method=S256&redirect_uri=" + redirect + "&state=" + state +
                             "&token_access_type=offline";
                  }};
    Callback cb = run_redirect(spec, open_browser, wait);
    // The Dropbox token endpoint sits under VV_DROPBOX_API_URL, apart from the content address
    // used for downloads.
    json::Value answer = exchange(endpoint("VV_DROPBOX_API_URL", "/oauth2/token"),
                                  {{"code", cb.code},
                                   {"grant_type", "authorization_code"},
                                   {"client_id", app_key},
                                   {"code_verifier", cb.verifier},
                                   {"redirect_uri", cb.redirect_uri}});
    // Only the access token is returned; any other member of the answer is dropped.
    return string_member(answer, "access_token", "No access_token in response");
}

GoogleTokens google_auth() {
    // The real entry point: the desktop opener and the standard kBrowserWait. The _with forms take
    // these as arguments instead.
    return google_auth_with([](const std::string& url) { support::desktop::open_address(url); }, kBrowserWait);
}

std::string dropbox_auth() {
    return dropbox_auth_with([](const std::string& url) { support::desktop::open_address(url); }, kBrowserWait);
}

}  // namespace cloud_api
