// The HTTPS client against the loopback fake server (tests/support/fake_https.py).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "fake_https_server.hpp"
#include "support/http.hpp"
#include "support/json/json.hpp"
#include "test_env.hpp"

namespace http = support::http;
using support::json::Value;
using testsupport::FakeHttpsServer;

namespace {

// One fake server serves the whole suite. TearDown clears the extra-CA variable, so a test that
// sets it cannot affect the next one.
class HttpTest : public ::testing::Test {
protected:
    // Allocated once for the suite and deleted in TearDownTestSuite.
    static void SetUpTestSuite() { server_ = new FakeHttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { server_->trust_ca(); }
    void TearDown() override { ::unsetenv("VV_HTTP_EXTRA_CA_FILE"); }
    static std::string url(const std::string& path) { return server_->url(path); }

    static FakeHttpsServer* server_;
};

FakeHttpsServer* HttpTest::server_ = nullptr;

// Returns an http::Error's message and, through the optional flag, whether it arose while reading
// the body; other exception types propagate.
std::string error_text(const std::function<void()>& f, bool* in_body = nullptr) {
    try {
        f();
    } catch (const http::Error& e) {
        if (in_body) *in_body = e.in_body();
        return e.what();
    }
    return "(no error)";
}

// A length is its digits: "-1" is none (strtoull read it as 2^64 - 1; libcurl 7.88 refuses such
// a response itself, but a length that reads as 16 EiB must never be announced).
TEST(HttpContentLength, OnlyDigitsMakeALength) {
    struct Case {
        const char* value;
        std::optional<uint64_t> length;
    } cases[] = {
        {" 300000\r\n", 300000},         {"0", 0},
        {"+5", 5},                        {"18446744073709551615", UINT64_MAX},
        {"-1", std::nullopt},             {"-0", std::nullopt},
        {"18446744073709551616", std::nullopt}, {"0x10", std::nullopt},
        {"1 2", std::nullopt},            {"", std::nullopt},
    };
    // A value with surrounding whitespace or a leading plus still counts. A minus sign, a value
    // above UINT64_MAX, hex, an inner space or an empty value give nullopt.
    for (const auto& c : cases) EXPECT_EQ(http::content_length(c.value), c.length) << c.value;
}

TEST_F(HttpTest, GetSendsHeadersAndPostSendsTheFormInOrder) {
    http::Response r = http::get(url("/echo?a=1"), {{"Authorization", "Bearer t0k"}, {"X-Empty", ""}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/json");
    Value echo = Value::parse(r.body);
    EXPECT_EQ(echo["method"], "GET");
    EXPECT_EQ(echo["query"], "a=1");
    EXPECT_EQ(echo["headers"]["authorization"], "Bearer t0k");
    // Header names come back lowercase from the echo, and a header with an empty value is still
    // sent.
    EXPECT_EQ(echo["headers"]["x-empty"], "");

    r = http::post_form(url("/echo"), {{"b", "x y/z"}, {"a", "1&2=3"}, {"c", "~*"}});
    echo = Value::parse(r.body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["headers"]["content-type"], "application/x-www-form-urlencoded");
    // Fields keep the given order; a space becomes + and / & = ~ are percent-encoded, while *
    // stays as is.
    EXPECT_EQ(echo["body"], "b=x+y%2Fz&a=1%262%3D3&c=%7E*");

    // A POST without a body, as Dropbox downloads are sent.
    r = http::post(url("/echo"), {{"Dropbox-API-Arg", R"({"path":"/a"})"}}, "");
    // An empty body is still sent with Content-Length 0.
    echo = Value::parse(r.body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["headers"]["content-length"], "0");
    EXPECT_EQ(echo["headers"]["dropbox-api-arg"], R"({"path":"/a"})");
}

TEST_F(HttpTest, StatusIsReportedNotThrownAndRedirectsAreOptIn) {
    // A non-2xx status is returned in Response, not thrown.
    http::Response r = http::get(url("/status/409"));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "status 409");
    EXPECT_EQ(http::reason_phrase(409), "Conflict");
    EXPECT_EQ(http::reason_phrase(401), "Unauthorized");
    // An unknown code gives an empty phrase.
    EXPECT_EQ(http::reason_phrase(299), "");

    // Without follow_redirects, the 302 itself comes back.
    EXPECT_EQ(http::get(url("/redirect")).status, 302);
    http::Options follow;
    follow.follow_redirects = true;
    EXPECT_EQ(http::get(url("/redirect"), {}, follow).status, 200);
}

TEST_F(HttpTest, TrustComesFromTheSystemStorePlusTheExtraFileOnly) {
    ::unsetenv("VV_HTTP_EXTRA_CA_FILE");
    // Without the extra CA file, the fake server's certificate is not trusted.
    EXPECT_NE(error_text([] { http::get(url("/echo")); }).find("certificate"), std::string::npos);

    // A certificate for another name is refused even when it is trusted.
    FakeHttpsServer other("wrong.example");
    other.trust_ca();
    // A trusted CA does not excuse a host name mismatch.
    EXPECT_NE(error_text([&] { http::get(other.url("/echo")); }), "(no error)");

    ::setenv("VV_HTTP_EXTRA_CA_FILE", "/nonexistent/ca.pem", 1);
    // A missing extra CA file is its own error and is not skipped.
    EXPECT_NE(error_text([] { http::get(url("/echo")); }).find("extra CA file"), std::string::npos);

    // Plain http is refused before any connection is made.
    EXPECT_EQ(error_text([] { http::get("http://localhost:1/"); }), "only https:// addresses are allowed");
}

TEST_F(HttpTest, TimeLimitAndBodyFailures) {
    http::Options quick;
    quick.timeout = std::chrono::milliseconds(400);
    bool in_body = false;
    std::string text = error_text([&] { http::get(url("/sleep/3000"), {}, quick); }, &in_body);
    EXPECT_NE(text.find("Timeout was reached"), std::string::npos) << text;
    // The timeout struck before any body arrived.
    EXPECT_FALSE(in_body);

    http::Options small;
    small.max_body = 10;
    // The cap is checked while the body arrives, so in_body is set.
    text = error_text([&] { http::get(url("/bytes/100"), {}, small); }, &in_body);
    EXPECT_EQ(text, "response body exceeds 10 bytes");
    EXPECT_TRUE(in_body);

    text = error_text([&] { http::get(url("/truncated/50")); }, &in_body);
    EXPECT_NE(text, "(no error)");
    EXPECT_TRUE(in_body) << text;
}

TEST_F(HttpTest, DownloadStreamsIntoTheFileWithProgress) {
    testsupport::TempDir dir;
    std::string path = (dir / "out.bin").string();
    // O_EXCL makes sure the download goes into a new empty file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    std::optional<uint64_t> announced;
    int starts = 0;
    uint64_t progressed = 0;
    http::DownloadEvents events;
    // started runs once, with the announced length.
    events.started = [&](std::optional<uint64_t> n) {
        ++starts;
        announced = n;
    };
    // progress gets each chunk's size; the sum must equal the file size.
    events.progress = [&](size_t n) { progressed += n; };
    http::Response r = http::download(url("/bytes/300000"), {}, fd, events);
    ::close(fd);
    EXPECT_EQ(r.status, 200);
    // A download writes to the descriptor, so the response body stays empty.
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(announced, 300000u);
    EXPECT_EQ(progressed, 300000u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 300000);
}

TEST_F(HttpTest, BodyTextFollowsTheCharset) {
    // A body in the Latin-1 charset announced by the route comes back as UTF-8.
    EXPECT_EQ(http::body_text(http::get(url("/latin1"))), "caf\xc3\xa9");
    http::Response r;
    r.body = "ok \xff end";
    EXPECT_EQ(http::body_text(r), "ok \xef\xbf\xbd end");  // UTF-8 by default, U+FFFD for bad bytes
    r.content_type = "text/plain; charset=\"no-such-charset\"";
    // An unknown charset falls back to UTF-8.
    EXPECT_EQ(http::body_text(r), "ok \xef\xbf\xbd end");
}

}  // namespace
