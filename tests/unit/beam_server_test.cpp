// The Beam receiver over raw sockets on loopback: the protocol's exact answers, what is (not)
// sent to the peer, what its folder keeps, the bounds on every connection, and a flood of
// connections and uploads.
#include "intake/beam/beam.hpp"
#include "intake/beam/advertise.hpp"
#include "intake/beam/listener.hpp"
#include "intake/beam/upload.hpp"
#include "intake/beam/upload_folder.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "lib/dispatcher.hpp"
#include "support/net/socket.hpp"
#include "recording_app.hpp"
#include "test_env.hpp"
#include "wav_builder.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using support::json::Value;
using namespace std::chrono_literals;

namespace {

using Events = testsupport::RecordingApp;
using Names = std::set<std::string>;

// The names in `dir` (none when it does not exist).
Names names(const fs::path& dir) {
    Names out;
    std::error_code ec;
    // The error_code overload makes a missing folder yield an empty loop instead of throwing, so
    // the set comes back empty rather than failing the test.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
    return out;
}

// Every file under `dir`, by its path there, with its bytes (none when it does not exist).
std::map<std::string, std::string> files_under(const fs::path& dir) {
    // Keys are paths relative to `dir`, so two snapshots of the same folder compare equal only
    // when every file sits at the same place with the same bytes; folders themselves never appear,
    // so an empty folder added or removed changes nothing.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = testsupport::read_file(e.path());
    return out;
}

// An extraction's name for a landing `ns` nanoseconds after the Unix epoch.
std::string extraction_name(uint64_t ns) {
    // Sixteen hex digits cover any 64-bit value, plus one byte for the terminator; the digits are
    // lower case and unpadded, so 255 ns gives a name ending in "_ff".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(ns));
    return "velquora_import_" + std::string(hex);
}

// Sets the times of `dir` and of all it holds back to `by` ago.
void set_times_back(const fs::path& dir, std::chrono::nanoseconds by) {
    // The target time is taken on the filesystem clock: with `by` of two minutes every entry ends
    // up stamped two minutes before now.
    const auto then = fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(by);
    // This overload throws when `dir` is missing; the folder's own time is set after its contents.
    for (const auto& e : fs::recursive_directory_iterator(dir)) fs::last_write_time(e.path(), then);
    fs::last_write_time(dir, then);
}

// The extraction `dir` moved back `by` in time, as if it had landed that long ago: the name its
// landing would have given it then, and its times.
fs::path landed_earlier(const fs::path& dir, std::chrono::nanoseconds by) {
    const std::string name = dir.filename().string();
    // The stamp is the hex after the last underscore, so "…_ff" parses to 255.
    const uint64_t stamp = std::stoull(name.substr(name.rfind('_') + 1), nullptr, 16);
    // Subtracting the age in nanoseconds gives the name a landing that long ago would have had: a
    // stamp of 0x1000 moved back by 0x100 ns becomes 0xf00.
    const fs::path to = dir.parent_path() / extraction_name(stamp - static_cast<uint64_t>(by.count()));
    // With an age of zero the name is unchanged, and the rename is skipped.
    if (to != dir) fs::rename(dir, to);
    set_times_back(to, by);
    return to;
}

// True once `done` holds, checked for up to 10 s.
bool wait_until(const std::function<bool()>& done) {
    // 2000 rounds of 5 ms make the 10 s; the check after the loop catches a condition that came
    // true during the last sleep.
    for (int i = 0; i < 2000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// Opens a TCP connection to the receiver on loopback and returns its descriptor, or -1 when the
// connection is refused.
int connect_to(uint16_t port) {
    // SOCK_CLOEXEC keeps this socket out of any child process started during a test, such as a
    // fake hostnamectl.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // A 20 s receive timeout makes recv fail instead of blocking forever when the server never
    // closes, so a hung receiver ends read_all and fails the test.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Loops because send may take only part of the data; MSG_NOSIGNAL turns a write to a peer that has
// closed into an error return instead of a SIGPIPE that would end the test process. It returns
// false at the first failed or zero-byte send.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Everything the server sends until it closes.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Sends `request` (then, when `half_close`, ends the sending side) and reads the answer.
std::string roundtrip(uint16_t port, const std::string& request, bool half_close = false) {
    int fd = connect_to(port);
    if (fd < 0) return "(no connection)";
    send_all(fd, request);
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string answer = read_all(fd);
    ::close(fd);
    return answer;
}

// The exact bytes of a JSON 200 answer, including the cross-origin header and a Content-Length
// taken from the body.
std::string answer_200(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
// Unlike the 200 and 500 answers, the 400 answer carries no Access-Control-Allow-Origin header,
// and the tests expect it byte for byte.
std::string answer_400(const std::string& body) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}
// A 500 answer, with the same cross-origin header as the 200.
std::string answer_500(const std::string& body) {
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: "
           "*\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
// The answer to any OPTIONS request, whatever its path.
const std::string k204 =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
    "OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nConnection: close\r\n\r\n";
// The 404 answer has an empty body and no content type.
const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Keys come in alphabetical order, and the name is the one start() gives the receiver, with its
// quotes escaped in the JSON.
const std::string kStatus = R"({"app":"redavide-vevav","name":"Studio \"A\"","status":"ready","version":"1.5.0"})";

// A real session ZIP: the CSV, `wavs` WAV files and one photo.
std::string session_zip(int wavs = 2, const std::string& tag = "") {
    // The CSV and the photo are stored uncompressed and each WAV is deflated (method 8). WAV
    // number i holds 480 × i mono frames at 48 kHz, and `tag` is appended to the CSV row and to
    // every file. With tag "#1" the row reads "take1.wav,Rain#1", so uploads with different tags
    // have different bytes.
    std::vector<testsupport::ZipEntrySpec> entries;
    entries.push_back({.name = "Session/session.csv", .data = "Filename,FX Name\ntake1.wav,Rain" + tag + "\n"});
    for (int i = 1; i <= wavs; ++i)
        entries.push_back({.name = "Session/audio/take" + std::to_string(i) + ".wav",
                           .data = testsupport::riff_bytes(testsupport::pcm_chunks(48000, 1, 480 * i)) + tag,
                           .method = 8});
    entries.push_back({.name = "Session/photos/cover.jpg", .data = "\xFF\xD8\xFF\xE0jpeg" + tag});
    return testsupport::build_zip(entries);
}

std::string post(const std::string& body, const std::string& headers) {
    // Content-Length counts only `body`, so a caller can append bytes past it; each header passed
    // in must end with CRLF.
    return "POST /api/beam HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Every test runs its own receiver on a port the system chooses, with a private TMPDIR.
class Beam : public ::testing::Test {
protected:
    // Each test points TMPDIR at its own folder, so the Beam folder and every temporary ZIP land
    // where the test can see them. The 5 s limits make a stuck connection fail quickly; tests
    // change limits_ before start() to use other bounds.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (old) saved_ = old;
        fs::create_directories(tmp());
        setenv("TMPDIR", tmp().c_str(), 1);
        limits_.request_deadline = 5s;
        limits_.idle_timeout = 5s;
    }
    void TearDown() override {
        // The receiver is destroyed first, so its connection threads are done before TMPDIR goes
        // back.
        receiver_.reset();
        if (had_) setenv("TMPDIR", saved_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    uint16_t start() {
        // The last two arguments are 0, so the system chooses the port. Assigning replaces any
        // receiver this test had started before.
        receiver_ = std::make_unique<beam_server::Receiver>(events_, "Studio \"A\"", limits_, 0, 0);
        return receiver_->port();
    }
    // The answer to `request` and what the connection thread logged.
    std::pair<std::string, std::string> served(const std::string& request, bool half_close = false) {
        // A fresh receiver per request, and stderr is captured only around this connection. The
        // receiver is reset before the capture is read, so the log holds everything the connection
        // thread wrote.
        uint16_t port = start();
        testing::internal::CaptureStderr();
        std::string answer = roundtrip(port, request, half_close);
        receiver_.reset();  // waits until the connection has ended
        return {answer, testing::internal::GetCapturedStderr()};
    }
    fs::path tmp() const { return work_ / "tmp"; }
    // The Beam folder's name ends with the effective user id, giving each user their own folder
    // under TMPDIR.
    fs::path beam_dir() const { return tmp() / ("velquora_beam-" + std::to_string(::geteuid())); }
    // Work folders of uploads being received right now.
    size_t receiving() const {
        size_t n = 0;
        std::error_code ec;
        // A prefix test: an entry counts when its name starts with ".work-". A missing Beam folder
        // counts 0.
        for (const auto& e : fs::directory_iterator(beam_dir(), ec)) n += e.path().filename().string().rfind(".work-", 0) == 0;
        return n;
    }
    // Every ZIP anywhere under the private TMPDIR, inside the Beam folder and inside extractions.
    // This overload throws when tmp() is missing.
    std::vector<fs::path> temp_zips() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::recursive_directory_iterator(tmp()))
            if (e.path().extension() == ".zip") out.push_back(e.path());
        return out;
    }

    // Members are destroyed in reverse order, so receiver_ goes before events_ and work_; the
    // receiver's threads never outlive the objects they use.
    testsupport::TempDir work_;
    Events events_;
    beam_server::Limits limits_;
    std::unique_ptr<beam_server::Receiver> receiver_;

private:
    // had_ tells an unset TMPDIR apart from an empty one, so TearDown restores the exact earlier
    // state.
    std::string saved_;
    bool had_ = false;
};

}  // namespace

TEST(BeamRecords, JsonForms) {
    // A status never started serializes in field order, not alphabetically, with port 0 and the
    // default address and name.
    EXPECT_EQ(support::json::write_compact(to_json(BeamServerStatus{})),
              R"({"running":false,"port":0,"ip":"127.0.0.1","computer_name":"Velquora Desktop"})");
    // The fields in order are CSV path, photos folder, WAV folder, extraction folder, photo count,
    // WAV count and session name; the empty photos folder is written as null.
    ZipImportResult r{"/t/a.csv", std::nullopt, "/t", "/t", 0, 2, "S"};
    EXPECT_EQ(support::json::write_compact(to_json(BeamEventPayload{r, "Phone"})),
              R"({"result":{"csv_path":"/t/a.csv","photos_dir":null,"wav_dir":"/t","extract_dir":"/t",)"
              R"("photo_count":0,"wav_count":2,"session_name":"S"},"sender":"Phone"})");
}

TEST(BeamRecords, StatusCommandAnswersTheDefaultUntilStarted) {
    lib::ManagedState managed;
    // Before any start the command resolves with the default status, not with an error.
    std::optional<lib::Reply> reply = lib::dispatch("get_beam_status", Value::object(), managed);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->resolved);
    EXPECT_EQ(reply->json, R"({"running":false,"port":0,"ip":"127.0.0.1","computer_name":"Velquora Desktop"})");
}

TEST(BeamRecords, TempZipStemKeepsLettersDigitsAndDashes) {
    // Each character that is not a letter, digit or dash becomes an underscore: " / " turns into
    // three underscores, and "../../" into six.
    EXPECT_EQ(beam_server::temp_zip_stem("Forest Walk / Take 2"), "Forest_Walk___Take_2");
    EXPECT_EQ(beam_server::temp_zip_stem("../../etc/passwd"), "______etc_passwd");
    // Letters and digits outside ASCII are kept, while the space and the emoji each become one
    // underscore.
    EXPECT_EQ(beam_server::temp_zip_stem("Café-Nuit ٣ 🎤"), "Café-Nuit_٣__");
    // However long the name, the stem stays at most 200 bytes, and a run of broken UTF-8 lead
    // bytes never yields a path separator.
    EXPECT_LE(beam_server::temp_zip_stem(std::string(5000, 'a')).size(), 200u);
    EXPECT_EQ(beam_server::temp_zip_stem(std::string(300, '\xC3') + "x").find('/'), std::string::npos);
}

// Each case is sent on its own connection to one receiver, and every answer must match byte for
// byte.
TEST_F(Beam, ExactAnswersByRoute) {
    struct Case {
        const char* request;
        std::string answer;
    } cases[] = {
        {"GET /api/status HTTP/1.1\r\n\r\n", answer_200(kStatus)},
        {"GET /api/status\r\n", answer_200(kStatus)},  // headers end with the input
        {"GET /api/status?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", answer_200(kStatus)},
        {"GET  \t /api/statusx HTTP/1.1\r\n\r\n", answer_200(kStatus)},
        {"OPTIONS /anything HTTP/1.1\r\n\r\n", k204},
        {"OPTIONS * HTTP/1.1\r\n\r\n", k204},
        {"get /api/status HTTP/1.1\r\n\r\n", k404},
        {"POST /api/status HTTP/1.1\r\n\r\n", k404},
        {"GET /api/beam HTTP/1.1\r\n\r\n", k404},
        {"GET /status HTTP/1.1\r\n\r\n", k404},
        {"POST /api/beam HTTP/1.1\r\n\r\n", answer_400(R"({"error":"Content-Length required"})")},
        {"POST /api/beam HTTP/1.1\r\nContent-Length: abc\r\n\r\n", answer_400(R"({"error":"Content-Length required"})")},
        {"POST /api/beam HTTP/1.1\r\nContent-Length: 0\r\n\r\n", answer_400(R"({"error":"Content-Length required"})")},
        {"POST /api/beam HTTP/1.1\r\nContent-Length: -5\r\n\r\n", answer_400(R"({"error":"Content-Length required"})")},
        {"POST /api/beam HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         answer_400(R"({"error":"Content-Length required"})")},
    };
    uint16_t port = start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Half-closing lets requests without a terminating blank line end, so each case gets an
        // answer instead of a timeout.
        EXPECT_EQ(roundtrip(port, c.request, true), c.answer);
    }
}

TEST_F(Beam, AnswerReachesAPeerThatSendsMoreThanIsRead) {
    uint16_t port = start();
    // A body nobody reads: the answer must not be lost to a reset connection.
    const std::string body(300000, 'x');
    EXPECT_EQ(roundtrip(port, "POST /api/status HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + body), k404);
    EXPECT_EQ(roundtrip(port, "OPTIONS / HTTP/1.1\r\nContent-Length: 300000\r\n\r\n" + body), k204);
}

TEST_F(Beam, RequestLineWithoutPathGetsNoAnswer) {
    // A request line with a method and no path is dropped without any answer, and one line is
    // logged.
    auto [answer, log] = served("GET\r\n\r\n");
    EXPECT_EQ(answer, "");
    EXPECT_EQ(log, "[BeamServer] Connection error: Invalid HTTP request\n");
}

TEST_F(Beam, UploadImportsAnswersAndEmits) {
    std::string zip = session_zip(2);
    // Header names in capitals, no blank after the colon, "+" on the length, a colon in the value.
    std::string request = "POST /api/beam/upload HTTP/1.1\r\nX-SESSION-NAME:Dawn: Birds\r\n"
                          "x-device-name:  Ana's Phone \r\nCONTENT-LENGTH:+" +
                          std::to_string(zip.size()) + "\r\n\r\n" + zip;
    auto [answer, log] = served(request);
    EXPECT_EQ(answer, answer_200(R"({"photoCount":1,"sessionName":"Dawn: Birds","success":true,"wavCount":2})"));
    EXPECT_EQ(log, "");
    // wait_for returns the events that arrived, up to the count asked for, so the size is checked
    // before indexing.
    auto events = events_.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "beam-import-complete");
    const Value& p = events[0].second;
    EXPECT_EQ(p["sender"], "Ana's Phone");
    EXPECT_EQ(p["result"]["session_name"], "Dawn: Birds");
    EXPECT_EQ(p["result"]["wav_count"], 2);
    EXPECT_EQ(p["result"]["photo_count"], 1);
    EXPECT_TRUE(fs::is_regular_file(p["result"]["csv_path"].get<std::string>()));
    // The upload itself stays, in the user's Beam folder under the temporary folder.
    auto zips = temp_zips();
    ASSERT_EQ(zips.size(), 1u);
    // The stem of "Dawn: Birds" is "Dawn__Birds", because the colon and the space each become an
    // underscore.
    EXPECT_EQ(zips[0], beam_dir() / "Dawn__Birds.zip");
    EXPECT_EQ(testsupport::read_file(zips[0]), zip);
}

TEST_F(Beam, SessionNameIsCleanedForTheFileOnlyAndSenderDefaults) {
    std::string zip = session_zip(1);
    // The raw name goes back in the answer and the event; only the file name is cleaned.
    auto [answer, log] = served(post(zip, "X-Session-Name: Forest Walk / Take 2\r\n"));
    EXPECT_EQ(answer, answer_200(R"({"photoCount":1,"sessionName":"Forest Walk / Take 2","success":true,"wavCount":1})"));
    auto events = events_.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    // With no device header the sender falls back to the default "iOS Device".
    EXPECT_EQ(events[0].second["sender"], "iOS Device");
    EXPECT_EQ(events[0].second["result"]["session_name"], "Forest Walk / Take 2");
    auto zips = temp_zips();
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(zips[0].filename(), "Forest_Walk___Take_2.zip");
}

TEST_F(Beam, UploadWithoutSessionNameTakesTheNameFromTheClock) {
    // Empty header values count as absent: the sender defaults, and the session name is made from
    // the clock with a fixed prefix, spaced in the name and underscored in the file.
    auto [answer, log] = served(post(session_zip(1), "X-Device-Name: \r\nX-Session-Name:\r\n"));
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    auto events = events_.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second["sender"], "iOS Device");
    EXPECT_EQ(events[0].second["result"]["session_name"].get<std::string>().rfind("velquora beam ", 0), 0u);
    auto zips = temp_zips();
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_EQ(zips[0].filename().string().rfind("velquora_beam_", 0), 0u);
}

TEST_F(Beam, RepeatedHeaderReplacesTheEarlierValue) {
    std::string zip = session_zip(1);
    // The later value of a repeated header wins, for the name and for the length: a length of 3
    // would cut the ZIP short and fail the import.
    auto [answer, log] = served("POST /api/beam HTTP/1.1\r\nContent-Length: 3\r\nX-Session-Name: One\r\n"
                                "X-Session-Name: Two\r\nContent-Length: " +
                                std::to_string(zip.size()) + "\r\n\r\n" + zip);
    EXPECT_EQ(answer, answer_200(R"({"photoCount":1,"sessionName":"Two","success":true,"wavCount":1})"));
}

TEST_F(Beam, BodyThatIsNotAZipAnswers500AndLogs) {
    const std::string body = "not a zip at all";
    // The reader's own error for these bytes, got by importing them directly, so the expected
    // answer follows whatever message the reader gives.
    std::string reader_error = testsupport::error_of([&] {
        testsupport::write_file(work_ / "plain.zip", body);
        zip_import::import_zip((work_ / "plain.zip").string());
    });
    // The bytes past Content-Length are never read, and the import of the 16-byte body fails.
    auto [answer, log] = served(post(body, "") + "trailing bytes are never read");
    EXPECT_EQ(answer, answer_500(support::json::write_compact(Value{{"error", "Import failed: " + reader_error}})));
    EXPECT_EQ(log, "[BeamServer] Connection error: Import error: " + reader_error + "\n");
    // A failed import emits no event.
    EXPECT_TRUE(events_.wait_for(0).empty());
}

TEST_F(Beam, BrokenUploadsLeaveNothingAndKeepTheEarlierUploadOfTheName) {
    const std::string good = session_zip(2, "#good");
    // A good upload under "Walk" first; its folder listing, extraction names, ZIP and CSV are the
    // state every broken upload must leave as it was.
    auto [landed, quiet] = served(post(good, "X-Session-Name: Walk\r\n"));
    ASSERT_EQ(landed.substr(0, 17), "HTTP/1.1 200 OK\r\n") << quiet;
    auto events = events_.wait_for(1);
    ASSERT_EQ(events.size(), 1u);
    const fs::path csv = events[0].second["result"]["csv_path"].get<std::string>();
    const Names folder = names(beam_dir()), extractions = names(beam_dir() / "Walk");

    const std::string not_zip = "not a zip at all";
    // A valid ZIP whose only entry is a WAV, so it opens but holds no CSV.
    const std::string no_csv = testsupport::build_zip({{.name = "take1.wav", .data = "RIFF"}});
    struct Case {
        const char* what;
        std::string request;
        bool half_close;
        std::string log;
    } cases[] = {
        {"cut short", "POST /api/beam HTTP/1.1\r\nContent-Length: 100000\r\nX-Session-Name: Walk\r\n\r\nPK\x03\x04partial", true,
         "Unexpected EOF while reading stream"},
        {"not a ZIP", post(not_zip, "X-Session-Name: Walk\r\n"), false, "Import error: "},
        {"no CSV", post(no_csv, "X-Session-Name: Walk\r\n"), false, "Import error: No CSV file found in ZIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [answer, log] = served(c.request, c.half_close);
        // A cut-short upload gets no answer at all; the two bad bodies get a 500.
        if (c.half_close) EXPECT_EQ(answer, "");
        else EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << answer;
        EXPECT_EQ(log.rfind("[BeamServer] Connection error: " + c.log, 0), 0u) << log;
        // Nothing of the broken upload is left, and the earlier one is whole.
        EXPECT_EQ(names(beam_dir()), folder);
        EXPECT_EQ(names(beam_dir() / "Walk"), extractions);
        // The ZIP file of the name still holds the good upload, so a failed upload never replaces
        // it.
        EXPECT_EQ(testsupport::read_file(beam_dir() / "Walk.zip"), good);
        EXPECT_EQ(testsupport::read_file(csv), "Filename,FX Name\ntake1.wav,Rain#good\n");
    }
    // Only the good upload emitted an event.
    EXPECT_EQ(events_.wait_for(0).size(), 1u);
}

TEST_F(Beam, LaterUploadOfASessionNameReplacesOnlyItsZip) {
    uint16_t port = start();
    const std::string first = session_zip(2, "#1"), rain = session_zip(1, "#rain"), last = session_zip(1, "#2");
    // Walk, then Rain, then Walk again on one receiver, each of which must be answered 200 before
    // the next is sent.
    for (const auto& [zip, name] : {std::pair{first, "Walk"}, {rain, "Rain"}, {last, "Walk"}})
        ASSERT_EQ(roundtrip(port, post(zip, std::string("X-Session-Name: ") + name + "\r\n")).substr(0, 17), "HTTP/1.1 200 OK\r\n");
    auto events = events_.wait_for(3);
    ASSERT_EQ(events.size(), 3u);
    // Resetting waits for the connection threads, so the folder is inspected only after every
    // landing has finished.
    receiver_.reset();  // waits until the connections have ended
    const Value& was = events[0].second["result"];
    const Value& now = events[2].second["result"];

    // One private folder under the temporary folder, holding a ZIP and a folder per name.
    EXPECT_EQ(names(tmp()), Names{beam_dir().filename().string()});
    // The Beam folder's mode must be exactly 0700.
    EXPECT_EQ(fs::symlink_status(beam_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Besides the lock file, there is one ZIP and one folder per session name.
    EXPECT_EQ(names(beam_dir()), (Names{".lock", "Rain", "Rain.zip", "Walk", "Walk.zip"}));
    EXPECT_EQ(testsupport::read_file(beam_dir() / "Walk.zip"), last);
    EXPECT_EQ(testsupport::read_file(beam_dir() / "Rain.zip"), rain);
    // The earlier extraction of the name stays whole beside the new one.
    const fs::path earlier = was["extract_dir"].get<std::string>(), landed = now["extract_dir"].get<std::string>();
    // The second Walk upload adds an extraction beside the first instead of replacing it.
    EXPECT_EQ(names(beam_dir() / "Walk"), (Names{earlier.filename().string(), landed.filename().string()}));
    EXPECT_EQ(testsupport::read_file(was["csv_path"].get<std::string>()), "Filename,FX Name\ntake1.wav,Rain#1\n");
    EXPECT_TRUE(fs::is_regular_file(earlier / "Session/audio/take2.wav"));
    EXPECT_EQ(landed.parent_path(), beam_dir() / "Walk");
    EXPECT_EQ(landed.filename().string().rfind("velquora_import_", 0), 0u);
    // The event names the files where they landed.
    EXPECT_EQ(testsupport::read_file(now["csv_path"].get<std::string>()), "Filename,FX Name\ntake1.wav,Rain#2\n");
    // The result's folders point into the new extraction, where its files really are.
    EXPECT_EQ(now["wav_dir"], (landed / "Session/audio").string());
    EXPECT_EQ(now["photos_dir"], (landed / "Session/photos").string());
    EXPECT_TRUE(fs::is_regular_file(landed / "Session/audio/take1.wav"));
    EXPECT_TRUE(fs::is_regular_file(events[1].second["result"]["csv_path"].get<std::string>()));
}

TEST_F(Beam, EmbedsIntoTheDefaultOutputFolderOutliveLaterUploadsOfTheSession) {
    uint16_t port = start();
    lib::ManagedState managed;
    // A landing aged 0 keeps its name, while two minutes and thirty days give each extraction the
    // name and times it would have had if it had landed that long ago.
    const std::pair<const char*, std::chrono::nanoseconds> ages[] = {
        {"just landed", 0s}, {"two minutes ago", 2min}, {"a month ago", 24h * 30}};
    std::map<fs::path, std::map<std::string, std::string>> embedded;  // each extraction, as it was
    size_t uploads = 0;
    for (const auto& [when, age] : ages) {
        SCOPED_TRACE(when);
        const std::string zip = testsupport::build_zip({
            {.name = "Session/session.csv", .data = std::string("Filename,FXName\ntake1.wav,Rain#") + when + "\n"},
            {.name = "Session/audio/take1.wav", .data = testsupport::riff_bytes(testsupport::pcm_chunks(48000, 1, 480)), .method = 8},
        });
        ASSERT_EQ(roundtrip(port, post(zip, "X-Session-Name: Walk\r\n")).substr(0, 17), "HTTP/1.1 200 OK\r\n");
        auto events = events_.wait_for(++uploads);
        ASSERT_EQ(events.size(), uploads);
        const Value r = events.back().second["result"];
        // "Embed All Now" as the window sends it: into the folder beside the WAVs, with the suffix.
        const std::string wav_dir = r["wav_dir"], out = wav_dir + "_velquora";
        Value settings{{"csv_path", r["csv_path"]}, {"wav_folder", wav_dir}, {"output_folder", out}, {"fps", 25},
                       {"session_name", "Walk"}};
        std::optional<lib::Reply> reply = lib::dispatch("embed_all", Value{{"settings", settings}}, managed);
        ASSERT_TRUE(reply && reply->resolved) << (reply ? reply->json : "no reply");
        // The embed writes the import CSV and the tagged WAV into the output folder.
        ASSERT_EQ(names(out), (Names{"soundminer_import_Walk.csv", "take1.wav"}));
        ASSERT_NE(testsupport::read_file(fs::path(out) / "take1.wav").find(std::string("Rain#") + when), std::string::npos);
        // The extraction is aged after the embed, then its full contents are kept to compare after
        // each later upload.
        const fs::path dir = landed_earlier(r["extract_dir"].get<std::string>(), age);
        embedded[dir] = files_under(dir);

        // The same session again from the phone.
        const std::string again = session_zip(1, std::string("#again ") + when);
        ASSERT_EQ(roundtrip(port, post(again, "X-Session-Name: Walk\r\n")).substr(0, 17), "HTTP/1.1 200 OK\r\n");
        ASSERT_EQ(events_.wait_for(++uploads).size(), uploads);
        // The repeat upload replaced the ZIP of the name.
        EXPECT_EQ(testsupport::read_file(beam_dir() / "Walk.zip"), again);
        // Every extraction kept so far, at every age, must have the same files and bytes after the
        // repeat upload.
        for (const auto& [kept, files] : embedded) EXPECT_TRUE(files_under(kept) == files) << kept << " changed";
    }
    // Three rounds of two uploads leave six extractions under the name.
    EXPECT_EQ(names(beam_dir() / "Walk").size(), uploads);
}

TEST_F(Beam, UploadsOfOneNameAtOnceBothLandWhole) {
    uint16_t port = start();
    // Sends an upload's headers and the first half of its body, and waits until it is received.
    auto begin = [&](const std::string& zip, const std::string& name, const std::string& device, int& fd,
                     std::string& rest) {
        std::string request = post(zip, "X-Session-Name: " + name + "\r\nX-Device-Name: " + device + "\r\n");
        size_t cut = request.size() - zip.size() / 2;
        rest = request.substr(cut);
        size_t before = receiving();
        fd = connect_to(port);
        ASSERT_TRUE(send_all(fd, request.substr(0, cut)));
        ASSERT_TRUE(wait_until([&] { return receiving() > before; })) << "the upload did not begin";
    };
    auto finish = [&](int fd, const std::string& rest) {
        // Sends the held-back half, then reads until the receiver closes.
        EXPECT_TRUE(send_all(fd, rest));
        std::string answer = read_all(fd);
        ::close(fd);
        EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n") << answer;
    };
    struct Case {
        const char* name;
        bool newer_lands_first;
    } cases[] = {{"Later Lands First", true}, {"Earlier Lands First", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A different tag per case gives each case's ZIPs different bytes from the other case's.
        const std::string tag = c.newer_lands_first ? "x" : "y";
        const std::string older = session_zip(2, "#older" + tag), newer = session_zip(3, "#newer" + tag);
        int a = -1, b = -1;
        std::string rest_a, rest_b;
        begin(older, c.name, "older " + tag, a, rest_a);
        if (c.newer_lands_first) {
            // Here the newer upload is sent whole while the older is paused halfway through, so
            // the newer lands first.
            EXPECT_EQ(roundtrip(port, post(newer, std::string("X-Session-Name: ") + c.name + "\r\nX-Device-Name: newer " + tag +
                                                      "\r\n"))
                          .substr(0, 17),
                      "HTTP/1.1 200 OK\r\n");
            finish(a, rest_a);
        } else {
            // Here both are paused halfway, then the older is finished before the newer.
            begin(newer, c.name, "newer " + tag, b, rest_b);
            finish(a, rest_a);
            finish(b, rest_b);
        }
        const std::string stem = beam_server::temp_zip_stem(c.name);
        // Neither had finished when the other began: both arrivals are whole, and the ZIP's name
        // holds the one that began last.
        EXPECT_EQ(names(beam_dir() / stem).size(), 2u);
        // In both orders the name's ZIP holds the upload that began last.
        EXPECT_EQ(testsupport::read_file(beam_dir() / (stem + ".zip")), newer);
        // A later upload replaces the ZIP only: both arrivals stay.
        const std::string later = session_zip(1, "#later" + tag);
        EXPECT_EQ(roundtrip(port, post(later, std::string("X-Session-Name: ") + c.name + "\r\n")).substr(0, 17),
                  "HTTP/1.1 200 OK\r\n");
        // A third upload of the name adds a third extraction and replaces only the ZIP.
        EXPECT_EQ(names(beam_dir() / stem).size(), 3u);
        EXPECT_EQ(testsupport::read_file(beam_dir() / (stem + ".zip")), later);
    }
    // Every arrival named whole files when it was announced.
    auto events = events_.wait_for(6);
    ASSERT_EQ(events.size(), 6u);
    for (const auto& [event, p] : events) {
        std::string sender = p["sender"];
        if (sender == "iOS Device") continue;
        SCOPED_TRACE(sender);
        // Senders starting with "older" sent two WAVs and the rest three, so each event matches
        // the upload it names.
        EXPECT_EQ(p["result"]["wav_count"], sender.rfind("older", 0) == 0 ? 2 : 3);
    }
    receiver_.reset();
    // After the receiver is gone no work folder is left.
    EXPECT_EQ(receiving(), 0u);
}

// The Beam folder without the connection: a landing next to what earlier runs left there.
TEST_F(Beam, LandingKeepsEveryExtractionAndReplacesOnlyTheZip) {
    // Drives the folder directly, without a receiver.
    const std::string folder = beam_uploads::private_folder();
    const std::string zip = session_zip(1, "#new");
    // An extraction that landed a month ago, embedded into; the ZIP it came from; a work folder
    // of a process that died mid-upload.
    const fs::path old_dir = beam_dir() / "Walk" / extraction_name(beam_uploads::now_ns() - std::chrono::nanoseconds(24h * 30).count());
    fs::create_directories(old_dir / "Session/audio_velquora");
    testsupport::write_file(old_dir / "Session/session.csv", "Filename\ntake1.wav\n");
    testsupport::write_file(old_dir / "Session/audio_velquora/take1.wav", "RIFF embedded");
    testsupport::write_file(old_dir / "Session/audio_velquora/soundminer_import_Walk.csv", "sm");
    set_times_back(old_dir, 24h * 30);
    testsupport::write_file(beam_dir() / "Walk.zip", "the old upload");
    // A work folder left by a dead process, which landing is expected to clear: the folder must
    // end with no ".work-" entry.
    fs::create_directories(beam_dir() / ".work-dead01/extract/Session");
    testsupport::write_file(beam_dir() / ".work-dead01/extract/Session/session.csv", "partial");
    const auto before = files_under(old_dir);

    ZipImportResult landed;
    {
        // The Upload lives only in this block, so the checks run after it has ended.
        beam_uploads::Upload up(folder, "Walk");
        testsupport::write_file(up.zip_path(), zip);
        // The ZIP is written at the Upload's path and extracted into its folder, and land() moves
        // the result into place and returns the paths it landed at.
        landed = up.land(zip_import::import_zip_into(up.zip_path(), up.extract_dir()));
    }
    // The month-old extraction, and what was embedded into it, is unchanged.
    EXPECT_TRUE(files_under(old_dir) == before) << old_dir << " changed";
    EXPECT_EQ(names(beam_dir()), (Names{".lock", "Walk", "Walk.zip"}));
    EXPECT_EQ(testsupport::read_file(beam_dir() / "Walk.zip"), zip);
    const fs::path now = landed.extract_dir;
    EXPECT_EQ(names(beam_dir() / "Walk"), (Names{old_dir.filename().string(), now.filename().string()}));
    EXPECT_EQ(testsupport::read_file(landed.csv_path), "Filename,FX Name\ntake1.wav,Rain#new\n");
}

TEST_F(Beam, StaleWorkFoldersAreClearedAndHeldOnesKept) {
    fs::create_directories(beam_dir());
    // Mode 0700, so the folder passes the receiver's ownership checks.
    fs::permissions(beam_dir(), fs::perms::owner_all);
    // One left by a process that was killed mid-upload, one of an upload still running.
    const fs::path dead = beam_dir() / ".work-dead01", held = beam_dir() / ".work-held01";
    fs::create_directories(dead / "extract");
    testsupport::write_file(dead / "Walk.zip", "partial");
    fs::create_directories(held);
    testsupport::write_file(held / "Walk.zip", "partial");
    // An exclusive flock on the work folder marks its upload as still running, and it lasts until
    // the descriptor is closed.
    int fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto [answer, log] = served(post(session_zip(1), "X-Session-Name: Walk\r\n"));
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n") << log;
    // The unlocked work folder is removed and the locked one is left alone.
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_EQ(testsupport::read_file(held / "Walk.zip"), "partial");
    ::close(fd);
}

TEST_F(Beam, TheBeamFolderMustBeThisUsersOwn) {
    const std::string zip = session_zip(1);
    const fs::path elsewhere = tmp() / "elsewhere";
    struct Case {
        const char* what;
        std::function<bool()> make;  // false: not possible here
        std::string error;
    } cases[] = {
        {"a link", [&] { fs::create_directories(elsewhere); fs::create_directory_symlink(elsewhere, beam_dir()); return true; },
         " is a symbolic link"},
        {"a file", [&] { testsupport::write_file(beam_dir(), "x"); return true; }, " is not a folder"},
        {"open to others",
         [&] {
             fs::create_directories(beam_dir());
             // Mode 0777, which the expected message reports.
             fs::permissions(beam_dir(), fs::perms::all);
             return true;
         },
         " is open to other users (mode 0777)"},
        {"another user's",
         [&] {
             if (::geteuid() != 0) return false;  // only root can give a folder away
             fs::create_directories(beam_dir());
             fs::permissions(beam_dir(), fs::perms::owner_all);
             // 65534 is given as the owner and group; the case is skipped when chown fails.
             return ::chown(beam_dir().c_str(), 65534, 65534) == 0;
         },
         " belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from an empty TMPDIR keeps one case's folder from leaking into the next.
        fs::remove_all(tmp());
        fs::create_directories(tmp());
        if (!c.make()) continue;
        auto [answer, log] = served(post(zip, "X-Session-Name: Walk\r\n"));
        const std::string text = "Failed to create temp zip: Beam folder " + beam_dir().string() + c.error;
        EXPECT_EQ(answer, answer_500(support::json::write_compact(Value{{"error", text}})));
        EXPECT_EQ(log, "[BeamServer] Connection error: " + text + "\n");
        // Nothing was written through the link into the folder it points at.
        EXPECT_EQ(names(elsewhere), Names{});
    }
    EXPECT_TRUE(events_.wait_for(0).empty());
}

TEST_F(Beam, OversizedPartsAreRefused) {
    // A line may hold 64 bytes, a request at most 3 header lines, and a body 1000 bytes.
    limits_.max_line = 64;
    limits_.max_headers = 3;
    limits_.max_body = 1000;
    struct Case {
        std::string request;
        std::string answer;
        std::string log;
    } cases[] = {
        {"GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n", "", "Request line too long"},
        {"GET /api/status HTTP/1.1\r\nX-Long: " + std::string(100, 'b') + "\r\n\r\n", "", "Header line too long"},
        {"GET /api/status HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", "", "Too many header lines"},
        {"POST /api/beam HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
         answer_400(R"x({"error":"Upload too large (1001 bytes, at most 1000)"})x"), "Upload too large (1001 bytes, at most 1000)"},
        {"POST /api/beam HTTP/1.1\r\nA: 1\r\nB: 2\r\nContent-Length: 1\r\n\r\nx", "",
         ""},  // three headers are allowed: this one is read and fails as an import
    };
    // An empty log marks the case that passes every bound; only its 500 status is checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        auto [answer, log] = served(c.request);
        if (c.log.empty()) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 500 ", 0), 0u) << answer;
            continue;
        }
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(log, "[BeamServer] Connection error: " + c.log + "\n");
    }
}

TEST_F(Beam, SilentAndTricklingClientsAreCutOff) {
    // Both timeouts are 400 ms and the minimum body rate is 1 << 20, that is 1048576, so a slow
    // body is cut off quickly.
    limits_.request_deadline = 400ms;
    limits_.idle_timeout = 400ms;
    limits_.min_body_rate = 1 << 20;
    uint16_t port = start();
    testing::internal::CaptureStderr();
    // Each client must end with no answer within 3 s. The clients run one after another, so the
    // log lines come in a fixed order.
    auto timed = [&](const std::function<void(int)>& talk) {
        int fd = connect_to(port);
        auto t0 = std::chrono::steady_clock::now();
        talk(fd);
        std::string answer = read_all(fd);
        ::close(fd);
        EXPECT_EQ(answer, "");
        return std::chrono::steady_clock::now() - t0;
    };
    // Sends nothing at all.
    EXPECT_LT(timed([](int) {}), 3s);
    // Trickles the request line, one byte every 50 ms, well inside the idle timeout.
    EXPECT_LT(timed([](int fd) {
                  // 26 bytes at 50 ms apart take about 1.3 s: no gap reaches the idle timeout, so
                  // only the request deadline can end the connection.
                  for (char ch : std::string("GET /api/status HTTP/1.1\r\n")) {
                      if (!send_all(fd, std::string(1, ch))) break;
                      std::this_thread::sleep_for(50ms);
                  }
              }),
              3s);
    // Announces a body and stops sending it.
    EXPECT_LT(timed([](int fd) { send_all(fd, "POST /api/beam HTTP/1.1\r\nContent-Length: 5000\r\n\r\nPK"); }), 3s);
    receiver_.reset();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "[BeamServer] Connection error: Timed out waiting for the client\n"
              "[BeamServer] Connection error: Timed out waiting for the client\n"
              "[BeamServer] Connection error: Read error: Timed out waiting for the client\n");
}

TEST_F(Beam, ConnectionsBeyondTheBoundAreAnswered503WithoutAThread) {
    // Two connections at once, and a third waits 100 ms for a slot before being refused.
    limits_.max_connections = 2;
    limits_.slot_wait = 100ms;
    uint16_t port = start();
    testing::internal::CaptureStderr();
    // Two connections that send nothing keep both slots busy.
    int a = connect_to(port), b = connect_to(port);
    std::this_thread::sleep_for(100ms);  // both are being served (and wait for their request)
    EXPECT_EQ(roundtrip(port, "GET /api/status HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // A freed thread serves the next connection again.
    send_all(a, "GET /api/status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_all(a), answer_200(kStatus));
    ::close(a);
    EXPECT_EQ(roundtrip(port, "OPTIONS / HTTP/1.1\r\n\r\n"), k204);
    ::close(b);
    receiver_.reset();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[BeamServer] Connection refused: too many open connections\n"),
              std::string::npos);
}

namespace {

// This process's threads by name, read one after the other (not at one instant).
std::map<std::string, std::string> thread_names() {
    std::map<std::string, std::string> names;
    // Each entry of /proc/self/task is a thread id, and its "comm" file holds the thread's name.
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(t.path() / "comm");
        std::getline(comm, names[t.path().filename().string()]);
    }
    return names;
}

// Connection threads of this process: serving, and done but not yet gone. A thread only ever
// goes from serving to done, so one that was serving in two reads one after the other was
// serving between them: counting those alone never counts a thread that had handed its slot on
// to a newer one within one read.
std::pair<int, int> beam_threads() {
    const auto first = thread_names(), second = thread_names();
    int serving = 0, done = 0;
    for (const auto& [tid, name] : second) {
        auto before = first.find(tid);
        // A thread counts as serving only when it was named "beam-conn" in both reads; "beam-done"
        // threads are counted from the second read alone.
        serving += name == "beam-conn" && before != first.end() && before->second == "beam-conn";
        done += name == "beam-done";
    }
    return {serving, done};
}

}  // namespace

TEST_F(Beam, FloodOfConnectionsAndUploads) {
    // At most 16 connections at once, and a wait of 10 s for a free slot, so none of the flood is
    // refused.
    limits_.max_connections = 16;
    limits_.slot_wait = 10s;  // every connection is served however loaded the machine is
    uint16_t port = start();
    std::atomic<bool> done{false};
    std::atomic<int> most{0}, most_total{0};
    // Polls the thread names every millisecond and keeps the peak of serving threads and of
    // serving plus finished ones, until the clients are done.
    std::thread watch([&] {
        while (!done) {
            auto [serving, ending] = beam_threads();
            if (serving > most) most = serving;
            if (serving + ending > most_total) most_total = serving + ending;
            std::this_thread::sleep_for(1ms);
        }
    });

    constexpr int kConns = 200, kUploads = 20;
    std::vector<std::string> status_answers(kConns), upload_answers(kUploads), zips(kUploads);
    // Upload i carries 1 + i % 3 WAVs, so upload 4 has two, and its tag "#4" marks its bytes.
    for (int i = 0; i < kUploads; ++i) zips[i] = session_zip(1 + i % 3, "#" + std::to_string(i));
    std::vector<std::thread> clients;
    for (int i = 0; i < kConns; ++i)
        clients.emplace_back([&, i] { status_answers[i] = roundtrip(port, "GET /api/status HTTP/1.1\r\n\r\n"); });
    for (int i = 0; i < kUploads; ++i)
        clients.emplace_back([&, i] {
            // Half of them share one session name: their files must still stay apart.
            std::string name = i % 2 ? "Same Session" : "Session " + std::to_string(i);
            upload_answers[i] = roundtrip(port, post(zips[i], "X-Session-Name: " + name + "\r\nX-Device-Name: Phone " +
                                                             std::to_string(i) + "\r\n"));
        });
    for (auto& t : clients) t.join();
    auto events = events_.wait_for(kUploads);
    done = true;
    watch.join();

    for (const auto& a : status_answers) EXPECT_EQ(a.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    for (int i = 0; i < kUploads; ++i) {
        std::string name = i % 2 ? "Same Session" : "Session " + std::to_string(i);
        EXPECT_EQ(upload_answers[i], answer_200(R"({"photoCount":1,"sessionName":")" + name + R"(","success":true,"wavCount":)" +
                                                std::to_string(1 + i % 3) + "}"));
    }
    ASSERT_EQ(events.size(), static_cast<size_t>(kUploads));
    // Every upload landed whole in a file and a folder of its own.
    std::set<std::string> senders, folders;
    for (const auto& [event, p] : events) {
        std::string sender = p["sender"];
        senders.insert(sender);
        folders.insert(p["result"]["extract_dir"].get<std::string>());
        // The sender is "Phone " followed by the index, so dropping the first six characters gives
        // i: "Phone 13" yields 13.
        int i = std::stoi(sender.substr(6));
        EXPECT_EQ(p["result"]["wav_count"], 1 + i % 3);
        EXPECT_EQ(testsupport::read_file(fs::path(p["result"]["csv_path"].get<std::string>())),
                  "Filename,FX Name\ntake1.wav,Rain#" + std::to_string(i) + "\n");
    }
    EXPECT_EQ(senders.size(), static_cast<size_t>(kUploads));
    // Twenty distinct senders and twenty distinct extraction folders mean no two uploads shared a
    // folder.
    EXPECT_EQ(folders.size(), static_cast<size_t>(kUploads));
    // One ZIP per session name, each one of those sent under it.
    receiver_.reset();
    auto left = temp_zips();
    // Ten even names plus the one shared name give 11 ZIP files.
    EXPECT_EQ(left.size(), static_cast<size_t>(kUploads / 2 + 1));
    for (const auto& z : left) {
        std::string content = testsupport::read_file(z);
        auto sent = std::find(zips.begin(), zips.end(), content);
        ASSERT_NE(sent, zips.end()) << z;
        int i = static_cast<int>(sent - zips.begin());
        // Each ZIP's bytes identify the upload they came from; the shared name's ZIP must hold one
        // of the odd uploads.
        EXPECT_EQ(z.filename(), i % 2 ? "Same_Session.zip" : "Session_" + std::to_string(i) + ".zip");
    }
    EXPECT_EQ(receiving(), 0u);
    // Never more than the bound of 16 serving at once, and at least one was seen.
    EXPECT_LE(most.load(), 16);
    EXPECT_GT(most.load(), 0);
    // Threads whose connection has ended may take a moment to be gone (longer on a loaded
    // machine): a few dozen at most, not one per connection.
    EXPECT_LE(most_total.load(), 16 + 32);
}

TEST_F(Beam, RefusalsBeyondTheBoundWaitSideBySide) {
    // Two slots, and each connection beyond them waits 500 ms before its 503.
    limits_.max_connections = 2;
    limits_.slot_wait = 500ms;
    uint16_t port = start();
    testing::internal::CaptureStderr();
    int a = connect_to(port), b = connect_to(port);
    // Waits until both held connections have a serving thread, so every later connection is one
    // beyond the bound.
    ASSERT_TRUE(wait_until([] { return beam_threads().first == 2; }));
    // Twenty connections beyond the bound at once: one after another they would take 10 s.
    constexpr int kBeyond = 20;
    std::vector<std::string> answers(kBeyond);
    std::vector<std::thread> clients;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBeyond; ++i)
        clients.emplace_back([&, i] { answers[i] = roundtrip(port, "GET /api/status HTTP/1.1\r\n\r\n"); });
    for (auto& t : clients) t.join();
    const auto took = std::chrono::steady_clock::now() - t0;
    for (const auto& answer : answers)
        EXPECT_EQ(answer, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Twenty waits of 500 ms in turn would take 10 s; under 5 s shows the waits overlap.
    EXPECT_LT(took, 5s) << "the refusals waited in line";
    ::close(a);
    ::close(b);
    receiver_.reset();
    std::string log = testing::internal::GetCapturedStderr();
    size_t refused = 0;
    // Counts every occurrence of the refusal line, searching on from one past each match.
    for (size_t at = 0; (at = log.find("Connection refused: too many open connections", at)) != std::string::npos; ++at) ++refused;
    EXPECT_EQ(refused, static_cast<size_t>(kBeyond));
}

TEST_F(Beam, AWaitingConnectionGetsTheNextFreeThread) {
    // A single slot and a 30 s wait, long enough that the waiting connection is served and not
    // refused.
    limits_.max_connections = 1;
    limits_.slot_wait = 30s;
    uint16_t port = start();
    int held = connect_to(port);
    ASSERT_TRUE(wait_until([] { return beam_threads().first == 1; }));
    int waiting = connect_to(port);
    // The waiting connection's request is sent before the held one is answered, so it is queued
    // when the slot frees.
    ASSERT_TRUE(send_all(waiting, "GET /api/status HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(send_all(held, "GET /api/status HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(read_all(held), answer_200(kStatus));
    ::close(held);
    // Once the held connection closes, the waiting one gets the slot and a normal answer.
    EXPECT_EQ(read_all(waiting), answer_200(kStatus));
    ::close(waiting);
}

namespace {

// Counts this process's descriptors that are sockets. The test's client ends and the receiver's
// ends live in the same process, so a connection counts twice once the receiver has accepted it.
size_t open_sockets() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        n += fs::read_symlink(e.path(), ec).string().rfind("socket:", 0) == 0;
    }
    return n;
}

}  // namespace

TEST_F(Beam, TheLineOfWaitingConnectionsIsBounded) {
    limits_.max_connections = 1;
    // One slot, and at most four connections accepted to wait for it.
    limits_.max_waiting = 4;
    limits_.slot_wait = 300ms;
    uint16_t port = start();
    testing::internal::CaptureStderr();
    int held = connect_to(port);
    ASSERT_TRUE(wait_until([] { return beam_threads().first == 1; }));
    // Taken once the held connection is served: the listener and both ends of the held connection.
    const size_t before = open_sockets();  // the listener, the held connection at both ends
    constexpr int kMore = 30;
    std::vector<int> fds;
    for (int i = 0; i < kMore; ++i) {
        fds.push_back(connect_to(port));
        send_all(fds.back(), "GET /api/status HTTP/1.1\r\n\r\n");
    }
    // The receiver holds at most the line; the rest wait unaccepted, each with its own wait.
    std::this_thread::sleep_for(100ms);
    // Thirty client sockets plus at most four accepted waiters; any more would mean the receiver
    // accepted beyond its line.
    EXPECT_LE(open_sockets(), before + kMore + 4);
    for (int fd : fds) {
        // Every extra connection gets a 503, whether it waited in the line or was still
        // unaccepted.
        EXPECT_EQ(read_all(fd), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        ::close(fd);
    }
    ::close(held);
    receiver_.reset();
    // Drains the capture so nothing leaks into the next test.
    testing::internal::GetCapturedStderr();
}

TEST(BeamPorts, FirstFreePortOfTheRangeThenOneTheSystemChooses) {
    Events events;
    // Take a port, then ask for a range that starts with it.
    beam_server::Receiver taken(events, "x", {}, 0, 0);
    const uint16_t p = taken.port();
    // p + 1 must fit in the 16-bit port the range needs.
    if (p >= 65535) GTEST_SKIP() << "the system chose the last port";
    {
        // A range of two ports starting at p: p is taken, so the receiver should take p + 1.
        beam_server::Receiver next(events, "x", {}, p, 2);
        EXPECT_NE(next.port(), p);
        // Another program (an outgoing connection of a test beside this one) may hold p + 1.
        if (next.port() != p + 1) {
            bool held = false;
            try {
                // If listening on p + 1 succeeds, that port was free and the receiver should have
                // had it.
                support::net::listen_tcp(INADDR_ANY, static_cast<uint16_t>(p + 1), 1, true);
            } catch (const std::exception&) {
                held = true;
            }
            if (!held) ADD_FAILURE() << "expected " << p + 1 << ", which is free, got " << next.port();
        }
    }
    // A one-port range holding only the taken p falls back to a port the system chooses, never 0.
    beam_server::Receiver fallback(events, "x", {}, p, 1);
    EXPECT_NE(fallback.port(), p);
    EXPECT_NE(fallback.port(), 0);
}

TEST(BeamPorts, StartServerRecordsItsStatusAndAnswers) {
    testsupport::TempDir bin;
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    // With PATH pointing at an empty folder no helper program is found, so the name comes from
    // USER and no service is advertised.
    setenv("PATH", bin.path().c_str(), 1);  // no hostnamectl, no Avahi: a plain start
    const char* user = std::getenv("USER");
    std::string saved_user = user ? user : "";
    setenv("USER", "beam-tester", 1);
    Events events;
    BeamServerState state;
    BeamServerStatus s = beam_server::start_server(events, state);
    // The environment goes back right after the start, before the checks.
    setenv("PATH", saved.c_str(), 1);
    if (user) setenv("USER", saved_user.c_str(), 1);
    else unsetenv("USER");
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s, state.current_status());
    EXPECT_EQ(s.computer_name, "beam-tester");
    EXPECT_EQ(state.bonjour, std::nullopt);
    EXPECT_NE(s.port, 0);
    EXPECT_EQ(roundtrip(s.port, "GET /api/status HTTP/1.1\r\n\r\n"),
              answer_200(R"({"app":"redavide-vevav","name":"beam-tester","status":"ready","version":"1.5.0"})"));
    sockaddr_in a{};
    // The reported address must parse as an IPv4 address.
    EXPECT_EQ(::inet_pton(AF_INET, s.ip.c_str(), &a.sin_addr), 1) << s.ip;
}

TEST(BeamNames, ComputerNameFallsBackInOrder) {
    testsupport::TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    // Writes a shell script named hostnamectl into the folder that PATH points at, made executable
    // by its owner.
    auto fake_hostnamectl = [&](const std::string& script) {
        testsupport::write_file(bin / "hostnamectl", "#!/bin/sh\n" + script + "\n");
        fs::permissions(bin / "hostnamectl", fs::perms::owner_all);
    };
    const std::string none = (dir / "no-machine-info").string();
    const std::string info = (dir / "machine-info").string();
    // The machine-info file has an unrelated line and a quoted PRETTY_HOSTNAME with escaped quotes
    // inside it.
    testsupport::write_file(info, "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Field \\\"Rig\\\"\"\n");
    const char* old_path = std::getenv("PATH");
    std::string saved_path = old_path ? old_path : "";
    const char* old_user = std::getenv("USER");
    std::string saved_user = old_user ? old_user : "";
    setenv("PATH", bin.c_str(), 1);

    setenv("USER", "ana", 1);
    fake_hostnamectl("printf '  My Studio \\n'");
    // Output from hostnamectl wins over the machine-info file, with the blanks around it trimmed.
    EXPECT_EQ(beam_server::get_computer_name(info), "My Studio");
    fake_hostnamectl("printf ' \\t\\n'");  // only white space
    // Blank output falls through to the machine-info file, or to USER when that file is missing.
    EXPECT_EQ(beam_server::get_computer_name(none), "ana");
    EXPECT_EQ(beam_server::get_computer_name(info), "Field \"Rig\"");
    // Output from a command that exits with a failure status is ignored.
    fake_hostnamectl("echo 'Not This'; exit 1");
    EXPECT_EQ(beam_server::get_computer_name(none), "ana");
    setenv("USER", "", 1);
    EXPECT_EQ(beam_server::get_computer_name(none), "");  // set, even when empty
    unsetenv("USER");
    // With USER unset the built-in default name is used.
    EXPECT_EQ(beam_server::get_computer_name(none), "Velquora Desktop");

    setenv("PATH", saved_path.c_str(), 1);
    // USER is still unset at this point, so it needs setting back only when it had been set.
    if (old_user) setenv("USER", saved_user.c_str(), 1);
}
