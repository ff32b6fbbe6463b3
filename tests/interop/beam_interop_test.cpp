// The Beam receiver with real clients on loopback: curl speaks to it, and Avahi's own browser
// sees its DNS-SD advertisement (with an avahi-daemon on a private system bus of our own).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "intake/beam/beam.hpp"
#include "intake/beam/advertise.hpp"
#include "intake/beam/listener.hpp"
#include "recording_app.hpp"
#include "test_env.hpp"
#include "wav_builder.hpp"
#include "zip_builder.hpp"

namespace fs = std::filesystem;
using testsupport::run;
using namespace std::chrono_literals;

namespace {

std::string url(uint16_t port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

}  // namespace

// Redirects TMPDIR into the test's folder before the receiver starts and restores it once the
// receiver is gone, so what the upload leaves on disk stays inside the test.
TEST(BeamCurl, StatusPreflightAndUpload) {
    REQUIRE_TOOL("curl");
    testsupport::TempDir dir;
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    testsupport::RecordingApp app;
    {
        beam_server::Receiver receiver(app, "Mac Studio", {}, 0, 0);
        // The port is read back from the receiver rather than fixed, and every URL below is built
        // on it.
        const uint16_t port = receiver.port();

        // Compares the whole raw response. Content-Length 79 is the byte length of the JSON body,
        // whose keys come in alphabetical order.
        EXPECT_EQ(run("curl -s -i " + url(port, "/api/status")),
                  "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
                  "Content-Length: 79\r\nConnection: close\r\n\r\n"
                  R"({"app":"redavide-vevav","name":"Mac Studio","status":"ready","version":"1.5.0"})");
        // A CORS preflight gets 204 with the allow headers and no body.
        EXPECT_EQ(run("curl -s -i -X OPTIONS " + url(port, "/api/beam")),
                  "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
                  "OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nConnection: close\r\n\r\n");
        // -w prints only the status code, so an unknown path must give exactly 404.
        EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' " + url(port, "/nothing")), "404");

        // A session folder with a CSV naming t1.wav, and that WAV stored deflated (ZIP method 8).
        std::string zip = testsupport::build_zip({
            {.name = "Walk/session.csv", .data = "Filename\nt1.wav\n"},
            {.name = "Walk/t1.wav", .data = testsupport::riff_bytes(testsupport::pcm_chunks()), .method = 8},
        });
        testsupport::write_file(dir / "walk.zip", zip);
        // The headers carry the session and device names; the reply counts one WAV and no photos.
        EXPECT_EQ(run("curl -s --data-binary @" + (dir / "walk.zip").string() +
                      " -H 'Content-Type: application/zip' -H 'X-Session-Name: Forest Walk' -H 'X-Device-Name: Jo' " +
                      url(port, "/api/beam")),
                  R"({"photoCount":0,"sessionName":"Forest Walk","success":true,"wavCount":1})");
        // A POST without a body: curl sends no length header at all.
        EXPECT_EQ(run("curl -s -X POST " + url(port, "/api/beam")), R"({"error":"Content-Length required"})");
        // Waiting for one event and finding exactly one shows the refused bodiless POST produced
        // none. The X-Device-Name header comes back as the sender.
        auto events = app.wait_for(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].second["sender"], "Jo");
    }
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(BeamCurl, ASecondUploadOfTheSessionReplacesOnlyTheZip) {
    REQUIRE_TOOL("curl");
    testsupport::TempDir dir;
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    testsupport::RecordingApp app;
    {
        beam_server::Receiver receiver(app, "Mac Studio", {}, 0, 0);
        // The same session name is sent twice, with take t1 and then t2, each time rewriting
        // walk.zip, so that file afterwards holds the second upload.
        for (const char* take : {"t1", "t2"}) {
            testsupport::write_file(dir / "walk.zip",
                                    testsupport::build_zip({
                                        {.name = "Walk/session.csv", .data = std::string("Filename\n") + take + ".wav\n"},
                                        {.name = std::string("Walk/") + take + ".wav",
                                         .data = testsupport::riff_bytes(testsupport::pcm_chunks()), .method = 8},
                                    }));
            // This upload sends no Content-Type header and is still accepted.
            EXPECT_EQ(run("curl -s --data-binary @" + (dir / "walk.zip").string() + " -H 'X-Session-Name: Forest Walk' " +
                          url(receiver.port(), "/api/beam")),
                      R"({"photoCount":0,"sessionName":"Forest Walk","success":true,"wavCount":1})");
        }
    }  // waits until the connections have ended
    auto events = app.wait_for(2);
    ASSERT_EQ(events.size(), 2u);
    // The receiver keeps its files in a per-user folder under TMPDIR, named with the effective
    // user id.
    const fs::path beam = dir / "tmp" / ("velquora_beam-" + std::to_string(::geteuid()));
    // The session name becomes Forest_Walk, and its zip equals the second upload's bytes, so the
    // later upload replaced the earlier zip.
    EXPECT_EQ(testsupport::read_file(beam / "Forest_Walk.zip"), testsupport::read_file(dir / "walk.zip"));
    // Both extractions stay, each where its event said.
    auto landed = [&](int i) {
        // Each event's extract_dir supplies the last path component of its extraction, found under
        // Forest_Walk.
        return "./Forest_Walk/" + fs::path(events[i].second["result"]["extract_dir"].get<std::string>()).filename().string();
    };
    // LC_ALL=C makes sort compare bytes. The expected listing needs the first extraction's folder
    // to sort before the second's.
    EXPECT_EQ(run("cd " + beam.string() + " && find . -name '*.wav' -o -name '*.zip' | LC_ALL=C sort"),
              "./Forest_Walk.zip\n" + landed(0) + "/Walk/t1.wav\n" + landed(1) + "/Walk/t2.wav\n");
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

TEST(BeamCurl, RefusalsBeyondTheBoundComePromptly) {
    REQUIRE_TOOL("curl");
    testsupport::RecordingApp app;
    beam_server::Limits limits;
    // With one connection allowed, the held socket below takes it, and every further request must
    // be refused.
    limits.max_connections = 1;
    beam_server::Receiver receiver(app, "Mac Studio", limits, 0, 0);
    // A peer that holds the only connection thread.
    int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(receiver.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Gives the receiver time to accept the held connection before the requests go out.
    std::this_thread::sleep_for(300ms);
    std::string urls;
    for (int i = 0; i < 10; ++i) urls += " " + url(receiver.port(), "/api/status");
    const auto t0 = std::chrono::steady_clock::now();
    std::string codes = run("curl -s --parallel --parallel-immediate --parallel-max 10 -o /dev/null -w '%{http_code}\\n'" + urls);
    // Refusals must be answered right away, not after the held connection frees up.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "the refusals waited in line";
    EXPECT_EQ(codes, "503\n503\n503\n503\n503\n503\n503\n503\n503\n503\n");
    ::close(held);
}

namespace {

// An avahi-daemon for the test: the machine's own when one runs, else one of ours on a
// private system bus, limited to loopback so nothing goes out on the network.
class Avahi {
public:
    // Uses a daemon that already answers the check. Otherwise, as root only, it starts a
    // dbus-daemon configured as a system bus on a socket in dir with an allow-all policy, then an
    // avahi-daemon on that bus limited to IPv4 on lo. Any failure leaves ready_ false and why_ set
    // for the skip message.
    explicit Avahi(const fs::path& dir) : dir_(dir) {
        int st = 0;
        run("avahi-daemon --check 2>/dev/null", &st);
        if (st == 0) {
            ready_ = true;  // the machine's daemon
            return;
        }
        if (::geteuid() != 0) {
            why_ = "avahi-daemon needs root to run outside the system's set-up";
            return;
        }
        testsupport::write_file(dir / "bus.conf",
                                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>system</type><listen>unix:path=" +
                                    (dir / "bus").string() +
                                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                    "<allow receive_sender=\"*\"/></policy></busconfig>\n");
        testsupport::write_file(dir / "avahi.conf",
                                "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
        // --print-pid makes the forked bus print its pid, read back below with atoi. On failure
        // the output explains why.
        std::string pid = run("dbus-daemon --config-file=" + (dir / "bus.conf").string() + " --fork --print-pid 2>&1", &st);
        if (st != 0) {
            why_ = "dbus-daemon cannot run here: " + pid;
            return;
        }
        dbus_pid_ = std::atoi(pid.c_str());
        bus_ = "unix:path=" + (dir / "bus").string();
        // Points the avahi-daemon started next, and the Avahi tools the test runs later, at the
        // private bus. The destructor unsets it.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
        std::string out = run("avahi-daemon -D -f " + (dir / "avahi.conf").string() +
                                  " --no-drop-root --no-chroot --no-rlimits 2>&1",
                              &st);
        if (st != 0) {
            why_ = "avahi-daemon cannot run here: " + out;
            return;
        }
        // ours_ tells the destructor to stop this daemon; a daemon that was already running is
        // left alone.
        ours_ = ready_ = true;
    }
    ~Avahi() {
        if (ours_) run("avahi-daemon -k 2>/dev/null");
        // The bus is stopped even when avahi-daemon failed to start, as long as its pid was read.
        if (dbus_pid_ > 0) ::kill(dbus_pid_, SIGTERM);
        if (!bus_.empty()) unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }

    // avahi-browse's resolved line for `name`, waiting up to 10 s for it to appear.
    std::string resolved(const std::string& name) {
        // Up to 20 rounds, each a browse cut off after 5 s by timeout, then a 500 ms pause.
        for (int i = 0; i < 20; ++i) {
            std::string out = run("timeout 5 avahi-browse -rpt " + std::string(beam_server::kServiceType) + " 2>/dev/null");
            size_t at = 0;
            while (at < out.size()) {
                // The last line may lack a newline; min makes it end at the end of the output.
                size_t end = std::min(out.find('\n', at), out.size());
                std::string line = out.substr(at, end - at);
                // In avahi-browse's parsable output a resolved entry starts with "=;". The service
                // name is matched as one whole ;-separated field.
                if (line.rfind("=;", 0) == 0 && line.find(";" + name + ";") != std::string::npos) return line;
                at = end + 1;
            }
            std::this_thread::sleep_for(500ms);
        }
        return "(not seen)";
    }

private:
    fs::path dir_;
    std::string why_, bus_;
    pid_t dbus_pid_ = 0;
    bool ready_ = false, ours_ = false;
};

// Still running (not ended, not a zombie) after 5 s.
bool alive(pid_t pid) {
    for (int i = 0; i < 50; ++i) {
        std::string stat = testsupport::run("cat /proc/" + std::to_string(pid) + "/stat 2>/dev/null");
        // /proc/<pid>/stat reads "pid (comm) state ...". The last ')' closes the name, which may
        // itself contain ')', and the state letter sits two bytes after it.
        size_t close = stat.rfind(')');
        // A missing file or the state Z means the process has ended. Polling runs 50 times at 100
        // ms.
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

}  // namespace

TEST(BeamDnsSd, AdvertisedUnderTheNameAndPortAndEndedWithUs) {
    REQUIRE_TOOL("avahi-publish-service");
    REQUIRE_TOOL("avahi-browse");
    REQUIRE_TOOL("avahi-daemon");
    testsupport::TempDir dir;
    Avahi avahi(dir.path());
    if (!avahi.ready()) GTEST_SKIP() << avahi.why();

    // The pid keeps this name apart from that of any other run on the same network.
    const std::string name = "Beam Test " + std::to_string(::getpid());
    std::optional<pid_t> child = beam_server::start_bonjour(name, 52999);
    ASSERT_TRUE(child);
    // avahi-browse escapes blanks as \032; no TXT record: the last field is empty.
    std::string escaped = name;
    for (size_t at; (at = escaped.find(' ')) != std::string::npos;) escaped.replace(at, 1, "\\032");
    std::string line = avahi.resolved(escaped);
    EXPECT_NE(line.find(";" + escaped + ";_redavide-vevav._tcp;local;"), std::string::npos) << line;
    // The last two fields are the port and the empty TXT record, so the line must end in
    // ";52999;".
    EXPECT_EQ(line.substr(line.size() - std::min<size_t>(line.size(), 7)), ";52999;") << line;
    ::kill(*child, SIGTERM);
    // SIGTERM to the publisher must end it within the 5 s that alive waits.
    EXPECT_FALSE(alive(*child));

    // The advertisement ends with the process that started it, however that process ends.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The forked process starts a second advertisement, sends its publisher's pid through the
    // pipe, then kills itself with SIGKILL, so none of its own clean-up runs.
    pid_t parent = ::fork();
    if (parent == 0) {
        std::optional<pid_t> c = beam_server::start_bonjour(name + " B", 52998);
        // When start_bonjour fails, 0 is sent, and the ASSERT_GT below fails.
        pid_t p = c.value_or(0);
        if (::write(fds[1], &p, sizeof p) < 0) _exit(2);
        ::sleep(1);
        ::kill(::getpid(), SIGKILL);
    }
    pid_t publisher = 0;
    ASSERT_EQ(::read(fds[0], &publisher, sizeof publisher), static_cast<ssize_t>(sizeof publisher));
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_GT(publisher, 0);
    int status = 0;
    ::waitpid(parent, &status, 0);
    EXPECT_FALSE(alive(publisher)) << "avahi-publish-service outlived the process that started it";
}

TEST(BeamDnsSd, NothingWithoutAvahi) {
    testsupport::TempDir bin;
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    // PATH now names an empty folder, so no Avahi tool can be found and start_bonjour must give
    // nullopt.
    setenv("PATH", bin.path().c_str(), 1);
    EXPECT_EQ(beam_server::start_bonjour("x", 1), std::nullopt);
    setenv("PATH", saved.c_str(), 1);
}
