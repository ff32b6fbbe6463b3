// Sign-in pieces, the loopback callback, the token store and the command rows of cloud_api.
// The whole flows against fake providers run in tests/e2e/cloud_providers.py.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "intake/cloud/internal.hpp"
#include "intake/cloud/provider_files.hpp"
#include "intake/cloud/sign_in.hpp"
#include "intake/cloud/token_store.hpp"
#include "lib/dispatcher.hpp"
#include "support/base64.hpp"
#include "test_env.hpp"

using testsupport::error_of;

namespace {

// The * also accepts an empty string, so the size checks in the tests are what rule out empty
// values.
bool is_base64url(const std::string& s) { return std::regex_match(s, std::regex("[A-Za-z0-9_-]*")); }

// Two calls must give different verifiers, and the challenge is recomputed here as base64url
// SHA-256 of the verifier with the padding dropped.
TEST(CloudPkce, VerifierChallengeAndStateAreFreshBase64url) {
    cloud_api::Pkce a = cloud_api::generate_pkce();
    cloud_api::Pkce b = cloud_api::generate_pkce();
    // 32 random bytes give 43 base64url characters once the padding is removed.
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_EQ(a.challenge.size(), 43u);
    EXPECT_TRUE(is_base64url(a.verifier) && is_base64url(a.challenge));
    EXPECT_NE(a.verifier, b.verifier);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(a.verifier.data()), a.verifier.size(), digest);
    // Standard base64 of 32 bytes is 44 characters, ending in one "=".
    std::string expected = support::base64_encode(digest, sizeof digest);
    expected.pop_back();  // one "=" for 32 bytes
    for (char& ch : expected) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    EXPECT_EQ(a.challenge, expected);

    std::string state = cloud_api::make_state();
    // 22 characters match 16 bytes in unpadded base64url; a second call must differ.
    EXPECT_EQ(state.size(), 22u);
    EXPECT_TRUE(is_base64url(state));
    EXPECT_NE(state, cloud_api::make_state());
}

TEST(CloudPkce, UrlencodingKeepsOnlyUnreservedCharacters) {
    // Only A–Z, a–z, 0–9 and "-._~" are kept as they are; every other byte becomes %XX in
    // upper-case hex.
    EXPECT_EQ(cloud_api::urlencoding("http://localhost:4711/callback"), "http%3A%2F%2Flocalhost%3A4711%2Fcallback");
    // A space becomes %20 rather than +, and each byte of a UTF-8 character is escaped on its own.
    EXPECT_EQ(cloud_api::urlencoding("Az09-._~ +&=\xc3\xa9"), "Az09-._~%20%2B%26%3D%C3%A9");
}

TEST(CloudCallback, ParsingRules) {
    using M = std::map<std::string, std::string>;
    struct Case {
        const char* line;
        M params;
    };
    // Percent escapes and "+" stay undecoded, a repeated key keeps its last value, a key without
    // "=" is dropped, a value is split at its first "=" only, and a later "?" ends the query;
    // extra spaces before the target are skipped.
    const Case cases[] = {
        {"GET /callback?state=s&code=4/0A%2Fb HTTP/1.1\r\n", {{"state", "s"}, {"code", "4/0A%2Fb"}}},
        {"GET /callback?code=1&code=2&flag&x=a=b HTTP/1.1", {{"code", "2"}, {"x", "a=b"}}},
        {"GET /callback?code=&state=s", {{"code", ""}, {"state", "s"}}},
        {"GET   /callback?code=abc?more=1  HTTP/1.1", {{"code", "abc"}}},
        {"GET /callback?a+b=c+d", {{"a+b", "c+d"}}},
        {"GET /?", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cloud_api::parse_callback(c.line), c.params) << c.line;
    // A line without a target, like the empty line below, is "Bad request"; a target without "?"
    // is "No query params".
    EXPECT_EQ(error_of([] { cloud_api::parse_callback("GET\r\n"); }), "Bad request");
    EXPECT_EQ(error_of([] { cloud_api::parse_callback(""); }), "Bad request");
    EXPECT_EQ(error_of([] { cloud_api::parse_callback("GET /callback HTTP/1.1"); }), "No query params");
}

// The title is placed into the h1 as it stands, which is why the caller passes an HTML entity for
// the check mark.
TEST(CloudCallback, SuccessPageBytes) {
    EXPECT_EQ(cloud_api::success_page("&#10004; Dropbox Connected"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><head><meta charset='utf-8'>"
              "</head><body style='background:#000;color:#fff;font-family:Inter,sans-serif;display:flex;align-items:"
              "center;justify-content:center;height:100vh;margin:0'><div style='text-align:center'><h1>&#10004; "
              "Dropbox Connected</h1><p>Return to Redavide Vevav.</p></div></body></html>");
}

TEST(CloudFiles, QueryEscapingAndCharacterBoundaries) {
    // Backslash and single quote each get a backslash; double quotes are left alone.
    EXPECT_EQ(cloud_api::drive_query_escape("O'Brien"), "O\\'Brien");
    // Each backslash is doubled and the quote is escaped on its own, so "a\b'" becomes "a\\b\'".
    EXPECT_EQ(cloud_api::drive_query_escape("a\\b'"), "a\\\\b\\'");
    EXPECT_EQ(cloud_api::drive_query_escape("plain \"x\""), "plain \"x\"");

    std::string text(499, 'a');
    text += "\xc3\xa9";  // bytes 499 and 500
    text += std::string(500, 'b');
    // A limit of 500 would end between the two bytes of é, so the prefix backs off to 499 bytes.
    EXPECT_EQ(cloud_api::utf8_prefix(text, 500), std::string(499, 'a'));
    // At 501 the whole é fits, so nothing is dropped.
    EXPECT_EQ(cloud_api::utf8_prefix(text, 501).size(), 501u);
    EXPECT_EQ(cloud_api::utf8_prefix("short", 500), "short");
}

TEST(CloudFiles, TokenAnswerValues) {
    using support::json::parse;
    struct Case {
        const char* answer;
        int64_t expires_in;
    };
    // Whole numbers are used as they are, negatives included, up to INT64_MAX; a missing, text,
    // fractional or out-of-range value, or an answer that is not an object, gives 3600.
    const Case cases[] = {
        {R"({"expires_in":3599})", 3599},          {R"({"expires_in":3599.5})", 3600},
        {R"({"expires_in":-5})", -5},              {R"({})", 3600},
        {R"({"expires_in":"60"})", 3600},          {R"({"expires_in":9223372036854775808})", 3600},
        {R"({"expires_in":9223372036854775807})", INT64_MAX}, {R"([1])", 3600},
    };
    for (const Case& c : cases) EXPECT_EQ(cloud_api::expires_in(parse(c.answer)), c.expires_in) << c.answer;
    // The last argument is the error text used when the member is missing or is not a string.
    EXPECT_EQ(cloud_api::string_member(parse(R"({"access_token":"a"})"), "access_token", "No access_token"), "a");
    EXPECT_EQ(error_of([] { cloud_api::string_member(parse(R"({"access_token":5})"), "access_token", "No access_token"); }),
              "No access_token");
}

// ---- the loopback listener, with the browser played by a thread ----

// Environment for a flow whose token endpoint cannot be reached (nothing listens on port 1).
struct FlowEnv {
    // Token endpoints point at port 1 on loopback, where nothing listens, so each flow that gets
    // past the callback fails at the exchange.
    FlowEnv() {
        ::setenv("VV_GOOGLE_CLIENT_ID", "id", 1);
        ::setenv("VV_GOOGLE_CLIENT_SECRET", "secret", 1);
        ::setenv("VV_DROPBOX_APP_KEY", "key", 1);
        ::setenv("VV_GOOGLE_AUTH_URL", "https://auth.invalid", 1);
        ::setenv("VV_DROPBOX_AUTH_URL", "https://auth.invalid", 1);
        ::setenv("VV_GOOGLE_TOKEN_URL", "https://127.0.0.1:1", 1);
        ::setenv("VV_DROPBOX_API_URL", "https://127.0.0.1:1", 1);
    }
    // Removes every variable afterwards, whatever value it held before the test.
    ~FlowEnv() {
        for (const char* n : {"VV_GOOGLE_CLIENT_ID", "VV_GOOGLE_CLIENT_SECRET", "VV_DROPBOX_APP_KEY", "VV_GOOGLE_AUTH_URL",
                              "VV_DROPBOX_AUTH_URL", "VV_GOOGLE_TOKEN_URL", "VV_DROPBOX_API_URL"})
            ::unsetenv(n);
    }
};

// Returns the raw, still-encoded value up to the next "&", or an empty string when the key is
// absent.
std::string param(const std::string& url, const std::string& key) {
    std::smatch m;
    if (std::regex_search(url, m, std::regex("[?&]" + key + "=([^&]*)"))) return m[1];
    return {};
}

// Plays the browser: sends `line` (with {state} replaced) to the redirect's port and keeps
// what the application answered.
struct Browser {
    // quiet selects the mode that connects, sends nothing and holds the connection open.
    explicit Browser(std::string l, bool quiet = false) : line(std::move(l)), silent(quiet) {}
    std::string line;
    bool silent;  // connects and sends nothing
    std::string url;
    std::string answer;
    std::thread thread;

    // Called by the flow instead of opening a real browser; it records the address and answers
    // from a thread so that the listener can run on the caller's thread.
    void open(const std::string& auth_url) {
        url = auth_url;
        std::string redirect = param(auth_url, "redirect_uri");
        // The redirect address is percent-encoded, so the port follows the last "%3A"; stoi stops
        // at the "%2F" after it.
        int port = std::stoi(redirect.substr(redirect.rfind("%3A") + 3));
        // Filling in the real state lets a well-formed line pass the state check, while cases with
        // a fixed state test the mismatch.
        std::string request = std::regex_replace(line, std::regex("\\{state\\}"), param(auth_url, "state"));
        thread = std::thread([this, port, request] {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A failed connect is recorded in answer, so it shows up as a mismatched answer rather
            // than a hang.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                answer = "(connect failed)";
            } else if (silent) {
                // 800 ms is longer than the 300 ms wait the silent test passes, so the listener
                // times out while the connection is still open.
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
            } else {
                // MSG_NOSIGNAL keeps a send to an already closed socket from raising SIGPIPE in
                // the test process; recv then reads until the application closes its side.
                if (!request.empty()) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_WR);  // all sent: the application sees the end
                char buf[4096];
                ssize_t n;
                while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
            }
            ::close(fd);
        });
    }
    // Joining here keeps the thread from outliving line, answer and the other members it uses.
    ~Browser() {
        if (thread.joinable()) thread.join();
    }
};

// Runs a Google sign-in whose browser is b and returns the error text.
std::string google_flow(Browser& b, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return error_of([&] { cloud_api::google_auth_with([&](const std::string& u) { b.open(u); }, wait); });
}

TEST(CloudFlow, AuthorizationAddressesCarryTheirParametersInOrder) {
    FlowEnv env;
    Browser g{"GET /callback?state={state}&code=c HTTP/1.1\r\nHost: x\r\n\r\n"};
    // The flow returns before the thread ends, so the join is needed before url and answer are
    // read.
    std::string err = google_flow(g);
    g.thread.join();
    // Getting as far as the token exchange shows that the callback was accepted.
    EXPECT_EQ(err.rfind("Token exchange failed: ", 0), 0u) << err;
    EXPECT_TRUE(std::regex_match(
        g.url, std::regex("https://auth\\.invalid/o/oauth2/v2/auth\\?client_id=id&response_type=code&scope=https://"
                          "www\\.googleapis\\.com/auth/drive\\.file&redirect_uri=http%3A%2F%2Flocalhost%3A[0-9]+%2F"
                          "callback&state=[A-Za-z0-9_-]{22}&access_type=offline&prompt=consent&code_challenge=[A-Za-z0-"
                          "9_-]{43}&code_challenge_method=S256")))
        << g.url;
    // The page is sent before the exchange, so the browser reads "Connected" even now.
    EXPECT_EQ(g.answer, cloud_api::success_page("&#10004; Google Drive Connected"));

    Browser d{"GET /callback?code=c&state={state} HTTP/1.1\r\n\r\n"};
    err = error_of([&] { cloud_api::dropbox_auth_with([&](const std::string& u) { d.open(u); }, std::chrono::seconds(20)); });
    d.thread.join();
    EXPECT_EQ(err.rfind("Token exchange failed: ", 0), 0u) << err;
    EXPECT_TRUE(std::regex_match(
        d.url, std::regex("https://auth\\.invalid/oauth2/authorize\\?client_id=key&response_type=code&code_challenge=["
                          "A-Za-z0-9_-]{43}&code_challenge_method=S256&redirect_uri=http%3A%2F%2Flocalhost%3A[0-9]+%2F"
                          "callback&state=[A-Za-z0-9_-]{22}&token_access_type=offline")))
        << d.url;
    EXPECT_EQ(d.answer, cloud_api::success_page("&#10004; Dropbox Connected"));
    // Each sign-in draws its own state.
    EXPECT_NE(param(g.url, "state"), param(d.url, "state"));
}

TEST(CloudFlow, CallbackFailuresSendNothing) {
    FlowEnv env;
    struct Case {
        const char* line;
        const char* error;
    };
    // The error parameter wins even when a code is present; a missing state counts as a mismatch,
    // and a byte that is not UTF-8 fails the read.
    const Case cases[] = {
        {"GET /callback?state={state}&error=access_denied&code=c HTTP/1.1\r\n", "Google error: access_denied"},
        {"GET /callback?state={state} HTTP/1.1\r\n", "No code"},
        {"GET /callback?state=other&code=c HTTP/1.1\r\n",
         "State mismatch: the sign-in answer does not belong to this sign-in"},
        {"GET /callback?code=c HTTP/1.1\r\n", "State mismatch: the sign-in answer does not belong to this sign-in"},
        {"GET\r\n", "Bad request"},
        {"GET /callback HTTP/1.1\r\n", "No query params"},
        {"", "Bad request"},  // connected and closed without a request
        {"GET /callback?\xff HTTP/1.1\r\n", "Read error: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        Browser b{c.line};
        EXPECT_EQ(google_flow(b), c.error) << c.line;
        b.thread.join();
        // On every failure the connection is closed with no page sent.
        EXPECT_EQ(b.answer, "") << c.line;
    }
}

// With no opener action, only the timeout can end the wait.
TEST(CloudFlow, WaitAndLineAreBounded) {
    FlowEnv env;
    // Nobody comes back.
    EXPECT_EQ(error_of([] { cloud_api::google_auth_with([](const std::string&) {}, std::chrono::milliseconds(300)); }),
              "Sign-in timed out: the browser did not come back within 1 second");
    // A request line without end.
    Browser b(std::string(cloud_api::kMaxRequestLine + 10, 'x'));
    // The line has no newline, so only the length limit ends the read.
    EXPECT_EQ(google_flow(b), "Read error: the request line is longer than 8192 bytes");
    // Connected but silent.
    Browser silent("", true);
    // The connection opens within the wait, but no request line arrives before the timeout.
    EXPECT_EQ(google_flow(silent, std::chrono::milliseconds(300)),
              "Read error: the browser sent no request within 1 second");
}

TEST(CloudFlow, MissingCredentialsNameTheSetting) {
    FlowEnv env;
    ::setenv("VV_GOOGLE_CLIENT_SECRET", "", 1);
    // An empty variable counts as missing, and the message names the setting.
    EXPECT_EQ(error_of([] { cloud_api::google_auth_with([](const std::string&) {}, std::chrono::milliseconds(10)); }),
              "Google Drive sign-in is not set up: the setting VV_GOOGLE_CLIENT_SECRET is empty (give it at build "
              "time with -DVV_GOOGLE_CLIENT_SECRET=... or in the environment)");
    ::setenv("VV_DROPBOX_APP_KEY", "", 1);
    // Only checks that the Dropbox message names its key.
    EXPECT_NE(error_of([] { cloud_api::dropbox_auth_with([](const std::string&) {}, std::chrono::milliseconds(10)); })
                  .find("VV_DROPBOX_APP_KEY"),
              std::string::npos);
}

// An error thrown by the opener is passed on with the "Failed to open browser: " prefix.
TEST(CloudFlow, BrowserThatCannotStart) {
    FlowEnv env;
    EXPECT_EQ(error_of([] {
                  cloud_api::dropbox_auth_with([](const std::string&) { throw support::Error("No such file (os error 2)"); },
                                               std::chrono::milliseconds(10));
              }),
              "Failed to open browser: No such file (os error 2)");
}

// ---- the store ----

TEST(CloudStore, RefreshFromTheSecondOfExpiry) {
    // Counts calls, so the test can tell whether the stored token was used or refreshed.
    int refreshes = 0;
    auto refresh = [&](const GoogleTokens& t) {
        ++refreshes;
        return GoogleTokens{"new", t.refresh_token, 5000};
    };
    GoogleTokens later{"old", "r", 1001};
    // 1001 is still ahead of now = 1000, so the stored token is returned and refresh is never
    // called.
    EXPECT_EQ(cloud_api::current_google_token(later, 1000, refresh), "old");
    EXPECT_EQ(refreshes, 0);
    GoogleTokens now{"old", "r", 1000};
    // expires_at equal to now already counts as expired; the refreshed tokens replace the stored
    // ones.
    EXPECT_EQ(cloud_api::current_google_token(now, 1000, refresh), "new");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(now.access_token, "new");
    EXPECT_EQ(now.expires_at, 5000);

    // A failed refresh passes its error on and leaves the stored tokens as they were.
    GoogleTokens kept{"old", "r", 900};
    EXPECT_EQ(error_of([&] {
                  cloud_api::current_google_token(kept, 1000, [](const GoogleTokens&) -> GoogleTokens {
                      throw support::Error("Refresh failed: x");
                  });
              }),
              "Refresh failed: x");
    EXPECT_EQ(kept.access_token, "old");
    EXPECT_EQ(kept.expires_at, 900);
}

TEST(CloudStore, CommandsWithoutNetwork) {
    lib::ManagedState managed;
    // Returns the reply's JSON text, or "(not found)" when dispatch knows no such command.
    auto call = [&](const char* name, const char* args = "{}") {
        auto reply = lib::dispatch(name, support::json::parse(args), managed);
        return reply ? reply->json : std::string("(not found)");
    };
    // Unknown arguments are ignored, disconnecting an account that is not connected returns null,
    // and commands that need an account reply with a JSON string error.
    EXPECT_EQ(call("cloud_status", R"({"store":5})"), R"({"dropbox":false,"google":false})");
    EXPECT_EQ(call("cloud_disconnect_dropbox"), "null");
    EXPECT_EQ(call("cloud_disconnect_google"), "null");
    EXPECT_EQ(call("cloud_google_manifest"), R"("Not connected to Google Drive")");
    EXPECT_EQ(call("cloud_dropbox_manifest"), R"("Not connected to Dropbox")");
    EXPECT_EQ(call("cloud_google_session", R"({"sessionId":"s"})"), R"("Not connected to Google Drive")");
    EXPECT_EQ(call("cloud_dropbox_session", R"({"sessionId":"s"})"), R"("Not connected to Dropbox")");

    // Setting the token directly marks Dropbox connected with no sign-in, and disconnecting clears
    // it again.
    managed.store.tokens.dropbox = "t";
    EXPECT_EQ(call("cloud_status"), R"({"dropbox":true,"google":false})");
    EXPECT_EQ(call("cloud_disconnect_dropbox"), "null");
    EXPECT_EQ(call("cloud_status"), R"({"dropbox":false,"google":false})");
}

// The session id comes from the manifest: it may name one folder of "/sessions" and nothing
// else, and is refused before any request is made.
TEST(CloudStore, ADropboxSessionIdStaysInsideTheSessionsFolder) {
    // A token is present so that each failure below comes from the id check and not from "Not
    // connected".
    CloudTokenStore store;
    store.tokens.dropbox = "t";
    for (const char* id : {"..", ".", "", "../other", "a/b", "a\\b", "a\nb"}) {
        EXPECT_EQ(error_of([&] { cloud_api::cloud_dropbox_session(store, id); }),
                  std::string("Invalid session id \"") + id + "\": it must be a single name inside the sessions folder")
            << id;
    }
}

TEST(CloudStore, AnUnexpectedFailureMakesTheLockUnusable) {
    CloudTokenStore store;
    store.tokens.dropbox = "t";
    // A support::Error thrown inside with_tokens reaches the caller and leaves the store usable,
    // as the status check after it shows.
    EXPECT_EQ(error_of([&] { cloud_api::with_tokens(store, [](CloudTokens&) { throw support::Error("ours"); }); }),
              "ours");
    EXPECT_TRUE(cloud_api::cloud_status(store).dropbox);
    // Any other exception type is passed on unchanged but poisons the lock.
    EXPECT_THROW(cloud_api::with_tokens(store, [](CloudTokens&) { throw std::logic_error("bug"); }), std::logic_error);
    // From then on every command on this store fails with this text, including ones that only
    // read.
    const char* poisoned = "Lock error: poisoned lock: another task failed inside";
    EXPECT_EQ(error_of([&] { cloud_api::cloud_status(store); }), poisoned);
    EXPECT_EQ(error_of([&] { cloud_api::cloud_disconnect_dropbox(store); }), poisoned);
    EXPECT_EQ(error_of([&] { cloud_api::cloud_dropbox_manifest(store); }), poisoned);
    EXPECT_EQ(error_of([&] { cloud_api::cloud_google_session(store, "s"); }), poisoned);
}

}  // namespace
