// Sign-in: OAuth 2.0 authorization code with PKCE S256 and a one-shot loopback redirect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "intake/cloud/token_store.hpp"
#include "intake/cloud/internal.hpp"
#include "support/base64.hpp"
#include "support/desktop.hpp"
#include "support/error.hpp"
#include "support/http.hpp"
#include "support/openssl.hpp"
#include "support/unicode.hpp"

namespace cloud_api {

namespace json = support::json;
using support::Error;

namespace {

std::string base64url(const unsigned char* data, size_t size) {
    std::string s = support::base64_encode(data, size);
    while (!s.empty() && s.back() == '=') s.pop_back();
    for (char& ch : s) {
        if (ch == '+') ch = '-';
        else if (ch == '/') ch = '_';
    }
    return s;
}

void random_bytes(unsigned char* out, size_t size) {
    if (support::openssl::functions().rand_bytes(out, static_cast<int>(size)) != 1) throw Error("The secure random generator failed");
}

// A socket closed on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0, for poll().
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

std::string wait_text(std::chrono::milliseconds wait) {
    auto ms = wait.count();
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + (ms == 60000 ? " minute" : " minutes");
    auto s = (ms + 999) / 1000;
    return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

// Waits for `events` on `fd` until the deadline; false when it passed first.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0) return true;
        if (n == 0) return false;
        if (errno != EINTR) return true;  // let the following call report the error
    }
}

// The request line (without its line end), read through a buffer of kMaxRequestLine bytes.
std::string read_request_line(int fd, Clock::time_point deadline, std::chrono::milliseconds wait) {
    std::string buf;
    char chunk[kMaxRequestLine];
    for (;;) {
        if (!wait_for(fd, POLLIN, deadline))
            throw Error("Read error: the browser sent no request within " + wait_text(wait));
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("Read error: " + support::os_error_text(errno));
        }
        if (n == 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl = buf.find('\n');
        if (nl != std::string::npos && nl < kMaxRequestLine) {
            buf.resize(nl + 1);
            break;
        }
        if (buf.size() >= kMaxRequestLine)
            throw Error("Read error: the request line is longer than " + std::to_string(kMaxRequestLine) + " bytes");
    }
    if (!support::unicode::is_valid_utf8(buf)) throw Error("Read error: stream did not contain valid UTF-8");
    return buf;
}

// Writes the page (failures ignored), then lets the browser see the end of it: close our
// side for writing and drop what it may still send, so the close does not reset the page.
void send_page(int fd, const std::string& page) {
    size_t done = 0;
    while (done < page.size()) {
        ssize_t w = ::send(fd, page.data() + done, page.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    auto until = Clock::now() + std::chrono::milliseconds(200);
    while (wait_for(fd, POLLIN, until)) {
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) break;
    }
}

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
    Pkce pkce = generate_pkce();
    std::string state = make_state();

    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0) throw Error("Failed to bind: " + support::os_error_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 8) != 0)
        throw Error("Failed to bind: " + support::os_error_text(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw Error("Failed to read the listener's port: " + support::os_error_text(errno));
    std::string redirect_uri = "http://localhost:" + std::to_string(ntohs(addr.sin_port)) + "/callback";

    std::string url = spec.authorization_url(urlencoding(redirect_uri), state, pkce.challenge);
    try {
        open_browser(url);
    } catch (const std::exception& e) {
        throw Error(std::string("Failed to open browser: ") + e.what());
    }

    auto deadline = Clock::now() + wait;
    if (!wait_for(listener.get(), POLLIN, deadline))
        throw Error("Sign-in timed out: the browser did not come back within " + wait_text(wait));
    int cfd;
    do {
        cfd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    } while (cfd < 0 && errno == EINTR);
    if (cfd < 0) throw Error("Failed to accept: " + support::os_error_text(errno));
    Fd conn(cfd);

    std::string line = read_request_line(conn.get(), deadline, wait);
    std::map<std::string, std::string> params = parse_callback(line);

    auto got_state = params.find("state");
    if (got_state == params.end() || got_state->second != state)
        throw Error("State mismatch: the sign-in answer does not belong to this sign-in");
    if (auto err = params.find("error"); err != params.end())
        throw Error(std::string(spec.provider) + " error: " + err->second);
    auto code = params.find("code");
    if (code == params.end()) throw Error("No code");

    send_page(conn.get(), success_page(spec.heading));
    return Callback{code->second, redirect_uri, pkce.verifier};
}

// The token endpoint's answer as JSON, whatever its status.
json::Value exchange(const std::string& url, const support::http::Form& form) {
    support::http::Response r;
    try {
        r = support::http::post_form(url, form);
    } catch (const support::http::Error& e) {
        throw Error(std::string(e.in_body() ? "Parse failed: " : "Token exchange failed: ") + e.what());
    }
    return parse_answer(r);
}

}  // namespace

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
    support::openssl::functions().sha256(reinterpret_cast<const unsigned char*>(p.verifier.data()), p.verifier.size(), digest);
    p.challenge = base64url(digest, sizeof digest);
    return p;
}

std::string make_state() {
    unsigned char raw[16];
    random_bytes(raw, sizeof raw);
    return base64url(raw, sizeof raw);
}

std::map<std::string, std::string> parse_callback(std::string_view line) {
    // Split at runs of whitespace; the second part is the target.
    std::vector<std::string_view> parts;
    size_t i = 0;
    auto is_space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v'; };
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
    query = query.substr(0, query.find('?'));

    std::map<std::string, std::string> params;
    size_t pos = 0;
    for (;;) {
        size_t amp = query.find('&', pos);
        std::string_view piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos) params[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        pos = amp + 1;
    }
    return params;
}

std::string success_page(std::string_view heading) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<html><head><meta charset='utf-8'></head><body style='background:#000;color:#fff;font-family:Inter,"
           "sans-serif;display:flex;align-items:center;justify-content:center;height:100vh;margin:0'><div "
           "style='text-align:center'><h1>" +
           std::string(heading) + "</h1><p>Return to Redavide Vevav.</p></div></body></html>";
}

GoogleTokens google_auth_with(const BrowserOpener& open_browser, std::chrono::milliseconds wait) {
    std::string client_id = required_setting("VV_GOOGLE_CLIENT_ID", "Google Drive");
    std::string client_secret = required_setting("VV_GOOGLE_CLIENT_SECRET", "Google Drive");
    FlowSpec spec{"Google", "&#10004; Google Drive Connected",
                  [&](const std::string& redirect, const std::string& state, const std::string& challenge) {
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
    t.refresh_token = string_member(answer, "refresh_token", "No refresh_token");
    t.expires_at = unix_now() + expires_in(answer);
    return t;
}

std::string dropbox_auth_with(const BrowserOpener& open_browser, std::chrono::milliseconds wait) {
    std::string app_key = required_setting("VV_DROPBOX_APP_KEY", "Dropbox");
    FlowSpec spec{"Dropbox", "&#10004; Dropbox Connected",
                  [&](const std::string& redirect, const std::string& state, const std::string& challenge) {
                      return endpoint("VV_DROPBOX_AUTH_URL", "/oauth2/authorize") + "?client_id=" + app_key +
                             "&response_type=code&code_challenge=" + challenge +
                             "&code_challenge_method=S256&redirect_uri=" + redirect + "&state=" + state +
                             "&token_access_type=offline";
                  }};
    Callback cb = run_redirect(spec, open_browser, wait);
    json::Value answer = exchange(endpoint("VV_DROPBOX_API_URL", "/oauth2/token"),
                                  {{"code", cb.code},
                                   {"grant_type", "authorization_code"},
                                   {"client_id", app_key},
                                   {"code_verifier", cb.verifier},
                                   {"redirect_uri", cb.redirect_uri}});
    return string_member(answer, "access_token", "No access_token in response");
}

GoogleTokens google_auth() {
    return google_auth_with([](const std::string& url) { support::desktop::open_address(url); }, kBrowserWait);
}

std::string dropbox_auth() {
    return dropbox_auth_with([](const std::string& url) { support::desktop::open_address(url); }, kBrowserWait);
}

}  // namespace cloud_api
