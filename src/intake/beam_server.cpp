/*
 * Runs a small HTTP receiver for uploads from the local network and the helpers that name and
 * advertise it. A listener thread accepts connections, gives each one a detached thread while
 * fewer than max_connections are busy, and otherwise queues it briefly before answering 503. Each
 * connection thread reads one request under deadlines through Connection and answers a status
 * query, a preflight, a 404, or an upload. An upload is streamed into a private temporary ZIP,
 * imported and landed, answered with JSON counts, and then announced to the window.
 * Receiver::Shared holds the state that the listener, the connection threads and the Receiver
 * destructor all share.
 */
#include "intake/beam_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <list>
#include <vector>

#include "intake/beam_uploads.hpp"
#include "support/desktop.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

// Passed to posix_spawn so that the child program inherits this process's environment.
extern char** environ;

using support::json::Value;
using Clock = std::chrono::steady_clock;

Value to_json(const BeamServerStatus& s) {
    Value v = Value::object();
    v["running"] = s.running;
    v["port"] = s.port;
    v["ip"] = s.ip;
    v["computer_name"] = s.computer_name;
    return v;
}

// The copy is taken under status_mutex, so a reader never sees a status that start_server has only
// partly written.
BeamServerStatus BeamServerState::current_status() {
    std::lock_guard<std::mutex> lock(status_mutex);
    return status;
}

Value to_json(const BeamEventPayload& p) {
    Value v = Value::object();
    v["result"] = to_json(p.result);
    v["sender"] = p.sender;
    return v;
}

namespace beam_server {

namespace {

// Move-only owner of a descriptor. reset closes the old descriptor before it adopts the new one,
// and release gives up ownership without closing.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// ---- the exact answers of the protocol ----

std::string answer_200(const std::string& body) {
    // Content-Length is the body's size in bytes: a two-byte body such as "{}" gives
    // "Content-Length: 2". The 200 and 500 answers carry Access-Control-Allow-Origin, but the 400
    // answer does not.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
std::string answer_400(const std::string& body) {
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}
std::string answer_500(const std::string& body) {
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: "
           "*\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
// The answer to any OPTIONS request, whatever its path.
const char* const kAnswer204 =
    "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
    "OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nConnection: close\r\n\r\n";
const char* const kAnswer404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Beyond the connection bound; not part of the recorder's protocol, which never meets it.
const char* const kAnswer503 = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Wraps the text as the single "error" member of a JSON object.
std::string error_body(const std::string& text) { return support::json::write_compact(Value{{"error", text}}); }

// ---- one connection: buffered reads under deadlines, writes with a timeout ----

class Connection {
public:
    // The deadline starts at construction, so the request line and all headers share one
    // request_deadline; callers move it later with set_deadline.
    Connection(int fd, const Limits& limits) : fd_(fd), limits_(limits), deadline_(Clock::now() + limits.request_deadline) {}

    void set_deadline(Clock::time_point d) { deadline_ = d; }

    // One line up to and including its line feed (without it at the end of the input);
    // longer than `max` bytes fails with `too_long`.
    std::string read_line(size_t max, const char* too_long) {
        std::string line;
        for (;;) {
            if (pos_ == len_ && !fill()) return line;
            const char* start = buf_ + pos_;
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
            // A line ending in a line feed may be max + 1 bytes and one without it at most max.
            // With max 8192, an 8193-byte line ending in "\n" passes and an 8194-byte one throws.
            if (line.size() + take > max + 1 || (!nl && line.size() + take > max)) throw support::Error(too_long);
            line.append(start, take);
            pos_ += take;
            if (nl) return line;
        }
    }

    // Up to `max` bytes: what the buffer holds, else one read. 0 at the end of the input.
    size_t read_some(char* out, size_t max) {
        if (pos_ == len_) {
            // With the buffer empty, a request of at least a whole buffer reads straight into the
            // caller's memory and skips the copy. The upload's 64 KiB chunks take this path.
            if (max >= sizeof buf_) return raw_read(out, max);
            if (!fill()) return 0;
        }
        size_t n = std::min(max, len_ - pos_);
        std::memcpy(out, buf_ + pos_, n);
        pos_ += n;
        return n;
    }

    // Writes everything; throws the system's text.
    void write_all(std::string_view data) {
        size_t done = 0;
        while (done < data.size()) {
            // Each send waits at most one idle timeout for room; deadline_ applies only to reads.
            wait(POLLOUT, Clock::now() + limits_.idle_timeout);
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE.
            // MSG_DONTWAIT leaves all blocking to wait, so a timeout always applies.
            ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                support::throw_errno();
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    // Overwrites the buffer from its start; it is called only once pos_ has reached len_, so no
    // unread byte is lost.
    bool fill() {
        pos_ = 0;
        len_ = raw_read(buf_, sizeof buf_);
        return len_ > 0;
    }

    size_t raw_read(char* out, size_t max) {
        for (;;) {
            // Each read waits until the earlier of the overall deadline and one idle timeout from
            // now.
            wait(POLLIN, std::min(deadline_, Clock::now() + limits_.idle_timeout));
            ssize_t n = ::recv(fd_, out, max, MSG_DONTWAIT);
            // A return of 0 is the peer's end of input, and callers take it as such.
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR || errno == EAGAIN) continue;
            support::throw_errno();
        }
    }

    void wait(short events, Clock::time_point until) {
        for (;;) {
            // Time left is recomputed on every pass. A poll that times out (rc 0) loops back to
            // this check, which then throws; each poll sleeps at most 60 s.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) throw support::Error("Timed out waiting for the client");
            pollfd p{fd_, events, 0};
            int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
            if (rc > 0) return;
            if (rc < 0 && errno != EINTR) support::throw_errno();
        }
    }

    int fd_;
    // A reference: the Limits passed in must outlive the Connection.
    const Limits& limits_;
    Clock::time_point deadline_;
    char buf_[8192];
    size_t pos_ = 0, len_ = 0;
};

// Splits at runs of Unicode white space.
std::vector<std::string> split_whitespace(const std::string& line) {
    std::vector<std::string> parts;
    std::u32string cur;
    // Splits on Unicode white space as well as ASCII, and drops empty parts, so "GET  /api/status
    // HTTP/1.1" gives three parts.
    for (char32_t c : support::unicode::decode(line)) {
        if (support::unicode::is_whitespace(c)) {
            if (!cur.empty()) parts.push_back(support::unicode::encode(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(support::unicode::encode(cur));
    return parts;
}

// Folds only ASCII A-Z on the line's side, so lower_prefix must already be lowercase.
bool has_prefix_ascii_ci(std::string_view line, std::string_view lower_prefix) {
    if (line.size() < lower_prefix.size()) return false;
    for (size_t i = 0; i < lower_prefix.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(lower_prefix[i])) return false;
    }
    return true;
}

// An unsigned decimal with an optional leading "+"; anything else (overflow included) is 0.
uint64_t parse_length(std::string_view v) {
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty()) return 0;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return 0;
        n = n * 10 + d;
    }
    return n;
}

struct Request {
    std::string method, path;
    uint64_t content_length = 0;
    std::optional<std::string> device_name, session_name;
};

// Only the first two fields of the request line are used; the protocol version and any further
// fields are ignored.
Request read_request(Connection& c, const Limits& limits) {
    Request r;
    // Lines are text; invalid UTF-8 becomes U+FFFD rather than failing the request.
    std::string line = support::unicode::lossy_utf8(c.read_line(limits.max_line, "Request line too long"));
    std::vector<std::string> parts = split_whitespace(line);
    if (parts.size() < 2) throw support::Error("Invalid HTTP request");
    r.method = parts[0];
    r.path = parts[1];
    // The header block ends at the first line that is blank after trimming, or at the end of
    // input. The count is checked after the blank test, so max_headers headers are accepted and
    // one more throws.
    for (size_t count = 0;; ++count) {
        std::string raw = support::unicode::lossy_utf8(c.read_line(limits.max_line, "Header line too long"));
        std::string_view h = support::unicode::trim(raw);
        if (h.empty()) break;
        if (count >= limits.max_headers) throw support::Error("Too many header lines");
        // The value is the text after the first colon, trimmed. The matched prefixes contain a
        // colon, so find always succeeds. A repeated header overwrites the earlier value.
        auto value = [&] { return std::string(support::unicode::trim(h.substr(h.find(':') + 1))); };
        if (has_prefix_ascii_ci(h, "content-length:")) r.content_length = parse_length(value());
        else if (has_prefix_ascii_ci(h, "x-device-name:")) r.device_name = value();
        else if (has_prefix_ascii_ci(h, "x-session-name:")) r.session_name = value();
    }
    return r;
}

uint64_t free_bytes(const std::string& dir) {
    struct statvfs fs {};
    // f_bavail times f_frsize is the space open to an unprivileged writer.
    if (::statvfs(dir.c_str(), &fs) != 0) return UINT64_MAX;  // unknown: the write itself will tell
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// The checks run in order: length present, size bound, free space, file creation, body, import,
// answer, event. The first failure ends the request.
void upload(Connection& c, const Request& r, support::AppHandle& app, const Limits& limits) {
    // Answered 400 and returned without throwing, so nothing is logged; the unread body is drained
    // by linger_close.
    if (r.content_length == 0) {
        c.write_all(answer_400(error_body("Content-Length required")));
        return;
    }
    const std::string tmp = support::paths::temp_dir();
    // The refusal is both answered and thrown, so the connection thread logs the same text; the
    // body is never read.
    if (r.content_length > limits.max_body) {
        std::string text = "Upload too large (" + std::to_string(r.content_length) + " bytes, at most " +
                           std::to_string(limits.max_body) + ")";
        c.write_all(answer_400(error_body(text)));
        throw support::Error(text);
    }
    if (uint64_t free = free_bytes(tmp); r.content_length > free) {
        std::string text = "Not enough free space for the upload (" + std::to_string(r.content_length) + " bytes, " +
                           std::to_string(free) + " available)";
        c.write_all(answer_400(error_body(text)));
        throw support::Error(text);
    }

    // Only a non-empty X-Session-Name gives a named stem; otherwise the stem is made unique by a
    // nanosecond clock.
    const bool named = r.session_name && !r.session_name->empty();
    const std::string stem =
        named ? temp_zip_stem(*r.session_name) : "velquora_beam_" + std::to_string(beam_uploads::now_ns());
    std::optional<beam_uploads::Upload> up;
    Fd out;
    try {
        up.emplace(beam_uploads::private_folder(), stem);
        // O_EXCL and O_NOFOLLOW make the open fail when any file or symlink already sits at the
        // path, which leads to the 500 answer. The file is created with mode 0600.
        out.reset(::open(up->zip_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) support::throw_errno();
    } catch (const support::Error& e) {
        // The peer is told: without this folder no upload can land until the user acts.
        std::string text = "Failed to create temp zip: " + e.message();
        c.write_all(answer_500(error_body(text)));
        throw support::Error(text);
    }

    // The body may arrive slowly, but not slower than the minimum rate.
    const auto budget = limits.idle_timeout + std::chrono::seconds(r.content_length / std::max<uint64_t>(limits.min_body_rate, 1));
    c.set_deadline(Clock::now() + budget);
    std::vector<char> chunk(65536);
    uint64_t left = r.content_length;
    while (left > 0) {
        size_t n = 0;
        try {
            n = c.read_some(chunk.data(), static_cast<size_t>(std::min<uint64_t>(left, chunk.size())));
        } catch (const support::Error& e) {
            // Read and write failures of the body are thrown without an answer; the connection
            // thread logs them.
            throw support::Error("Read error: " + e.message());
        }
        // A read of 0 means the peer closed before Content-Length bytes arrived.
        if (n == 0) throw support::Error("Unexpected EOF while reading stream");
        // The inner loop carries on after short writes until the whole chunk is on disk.
        for (size_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), chunk.data() + done, n - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                throw support::Error("Write error: " + support::os_error_text(errno));
            }
            done += static_cast<size_t>(w);
        }
        left -= n;
    }
    // close is checked because a delayed write error can first show there. release stops Fd from
    // closing the descriptor a second time.
    if (::close(out.release()) != 0) throw support::Error("Write error: " + support::os_error_text(errno));

    ZipImportResult result;
    try {
        // Any std::exception from the import or from land is answered 500 and rethrown as an Error
        // for the log.
        result = up->land(zip_import::import_zip_into(up->zip_path(), up->extract_dir()), limits.keep_landed);
    } catch (const std::exception& e) {
        c.write_all(answer_500(error_body(std::string("Import failed: ") + e.what())));
        throw support::Error(std::string("Import error: ") + e.what());
    }
    // The header's exact session name replaces the name the import reported.
    if (named) result.session_name = *r.session_name;
    Value body = Value::object();
    body["photoCount"] = result.photo_count;
    body["sessionName"] = result.session_name;
    body["success"] = true;
    body["wavCount"] = result.wav_count;
    c.write_all(answer_200(support::json::write_compact(body)));

    BeamEventPayload payload{std::move(result), r.device_name && !r.device_name->empty() ? *r.device_name : "iOS Device"};
    try {
        // Emitted only after the answer has been written, so the peer's reply never waits on the
        // window.
        app.emit("beam-import-complete", to_json(payload));
    } catch (const std::exception&) {
        // a window that cannot be reached does not undo the import
    }
}

// ---- the status body ----

std::string status_body(const std::string& computer_name) {
    // Fixed fields plus the computer name, answered to GET /api/status.
    Value v = Value::object();
    v["app"] = "redavide-vevav";
    v["name"] = computer_name;
    v["status"] = "ready";
    v["version"] = "1.5.0";
    return support::json::write_compact(v);
}

// ---- running a program for its output ----

// Standard output of `program args`, when it exits with success within `limit`.
std::optional<std::string> output_of(const std::string& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
    // The pipe is close-on-exec, but dup2 onto descriptor 1 clears that flag in the child, so only
    // its stdout holds the write end; stderr goes to /dev/null.
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::nullopt;
    Fd rd(pipefd[0]), wr(pipefd[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, wr.get(), 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn takes mutable char* arguments, so the arguments are copied into owned strings
    // first.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    std::string arg0 = program;
    argv.push_back(arg0.data());
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Closing the parent's write end lets the read see the end of input once the child exits.
    wr.reset();
    if (rc != 0) return std::nullopt;
    std::string out;
    const auto until = Clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{rd.get(), POLLIN, 0};
        int pr = ::poll(&p, 1, static_cast<int>(left));
        if (pr < 0 && errno == EINTR) continue;
        // A poll that timed out loops back, and the time check then marks the run as timed out.
        if (pr <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(rd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output is kept only while below 64 KiB, so at most 65536 + 4095 bytes are kept. Later
        // reads still drain the pipe, so the child does not block on a full pipe.
        if (out.size() < 65536) out.append(buf, static_cast<size_t>(n));
    }
    // A timed-out child is killed, and waitpid then reaps it in every case.
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// PRETTY_HOSTNAME of an os-release style file (shell quoting of the common forms).
std::string pretty_from_machine_info(const std::string& path) {
    // The last PRETTY_HOSTNAME line wins, and a missing file gives "". Quotes switch on and off,
    // and a backslash outside single quotes keeps the next character: "Lab \"B\"" gives Lab "B".
    std::ifstream in(path);
    std::string line, value;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
        std::string v = line.substr(16);
        value.clear();
        char quote = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            char ch = v[i];
            if (quote == 0 && (ch == '"' || ch == '\'')) quote = ch;
            else if (quote != 0 && ch == quote) quote = 0;
            else if (ch == '\\' && quote != '\'' && i + 1 < v.size()) value += v[++i];
            else value += ch;
        }
    }
    return value;
}

// ---- the listener ----

void close_quietly(int fd) { ::close(fd); }

}  // namespace

// Each character that is not alphanumeric or "-" becomes one "_", so "Take 1/2" gives "Take_1_2".
// Copying stops before the stem would pass 200 bytes, so a multi-byte character is never split.
std::string temp_zip_stem(const std::string& session_name) {
    constexpr size_t kMaxStemBytes = 200;  // ".zip" and any file system's 255-byte names
    std::string out;
    for (char32_t c : support::unicode::decode(session_name)) {
        std::string one;
        if (support::unicode::is_alphanumeric(c) || c == U'-') support::unicode::append_utf8(one, c);
        else one = "_";
        if (out.size() + one.size() > kMaxStemBytes) break;
        out += one;
    }
    return out;
}

// Once the headers are in, the deadline moves to one idle timeout; upload sets its own. The paths
// match by prefix, so "/api/status?x" matches, and the methods match case-sensitively.
void handle_connection(int fd, support::AppHandle& app, const std::string& computer_name, const Limits& limits) {
    Connection c(fd, limits);
    Request r = read_request(c, limits);
    c.set_deadline(Clock::now() + limits.idle_timeout);
    if (r.method == "GET" && r.path.rfind("/api/status", 0) == 0) c.write_all(answer_200(status_body(computer_name)));
    else if (r.method == "POST" && r.path.rfind("/api/beam", 0) == 0) upload(c, r, app, limits);
    else if (r.method == "OPTIONS") c.write_all(kAnswer204);
    else c.write_all(kAnswer404);
}

// Held through shared_ptr by the Receiver and by every connection thread, so a detached thread can
// still reach it in give_slot after the destructor's wait has ended.
struct Receiver::Shared {
    support::AppHandle* app = nullptr;
    std::string name;
    Limits limits;
    Fd listen_fd;
    Fd stop_fd;   // eventfd: wakes the listener to end (tests only)
    Fd freed_fd;  // eventfd: wakes the listener when a connection thread is free again
    std::mutex mutex;
    std::condition_variable changed;
    // The number of slots taken by connection threads, guarded by mutex.
    size_t active = 0;

    bool try_take_slot() {
        std::lock_guard<std::mutex> lock(mutex);
        if (active >= limits.max_connections) return false;
        ++active;
        return true;
    }
    // The notify runs under the lock, where the destructor waits for active to reach 0. The
    // eventfd write then wakes the listener to serve its queue; the eventfd is non-blocking, so
    // the write never stalls.
    void give_slot() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            --active;
            changed.notify_all();
        }
        uint64_t one = 1;
        if (::write(freed_fd.get(), &one, sizeof one) < 0) {
            // only when the counter is already full: the listener wakes all the same
        }
    }
};

namespace {

// Ends the connection so that the answer reaches a peer that is still sending: closing with
// unread input would reset the connection, and the peer could lose the answer with it.
void linger_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    char buf[16384];
    size_t drained = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (drained < (1u << 20)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Takes the shared_ptr by value to keep Shared alive. Every exception is logged, the connection is
// closed, and the slot is given back last.
void serve_one(std::shared_ptr<Receiver::Shared> s, int fd) {
    pthread_setname_np(pthread_self(), "beam-conn");
    try {
        handle_connection(fd, *s->app, s->name, s->limits);
    } catch (const std::exception& e) {
        std::cerr << std::string("[BeamServer] Connection error: ") + e.what() + "\n" << std::flush;
    }
    linger_close(fd);
    // Its work is done; what is left is the thread's own exit.
    pthread_setname_np(pthread_self(), "beam-done");
    s->give_slot();
}

// Answers 503 without a thread. The request already sent is read first where it is there, so
// that closing does not reset the connection before the peer has the answer.
void refuse(int fd) {
    // Drains at most 64 KiB without blocking. The 503 is sent once without blocking and may be
    // partial, then the write side is shut down and the socket closed.
    char buf[16384];
    for (size_t drained = 0; drained < (1u << 16);) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
    ::send(fd, kAnswer503, std::strlen(kAnswer503), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    close_quietly(fd);
    std::cerr << "[BeamServer] Connection refused: too many open connections\n" << std::flush;
}

// If the thread cannot be created, serve_one never runs, so the descriptor is closed and the slot
// returned here.
void start_thread(const std::shared_ptr<Receiver::Shared>& s, int fd) {
    try {
        std::thread(serve_one, s, fd).detach();
    } catch (const std::exception& e) {
        close_quietly(fd);
        s->give_slot();
        std::cerr << std::string("[BeamServer] Connection error: ") + e.what() + "\n" << std::flush;
    }
}

// A connection beyond the thread bound, waiting for a free thread until `until`.
struct Waiting {
    int fd;
    Clock::time_point until;
};

// Hands free threads to the connections that have waited longest, refuses those whose wait
// is over, and returns how long poll may sleep (-1: until something happens).
int serve_waiting(const std::shared_ptr<Receiver::Shared>& s, std::deque<Waiting>& waiting) {
    while (!waiting.empty() && s->try_take_slot()) {
        start_thread(s, waiting.front().fd);
        waiting.pop_front();
    }
    const auto now = Clock::now();
    while (!waiting.empty() && waiting.front().until <= now) {
        refuse(waiting.front().fd);
        waiting.pop_front();
    }
    if (waiting.empty()) return -1;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waiting.front().until - now).count()) + 1;
}

void listen_loop(std::shared_ptr<Receiver::Shared> s) {
    pthread_setname_np(pthread_self(), "beam-listen");
    // Waits run side by side here, in the listener, so no refusal waits behind another.
    std::deque<Waiting> waiting;
    for (;;) {
        int timeout = serve_waiting(s, waiting);
        // With the line full, newcomers stay in the system's backlog until there is room.
        const bool room = waiting.size() < s->limits.max_waiting;
        // The listening socket is polled only while the queue has room; a descriptor of -1 is
        // ignored by poll.
        pollfd p[3] = {{room ? s->listen_fd.get() : -1, POLLIN, 0}, {s->stop_fd.get(), POLLIN, 0}, {s->freed_fd.get(), POLLIN, 0}};
        if (::poll(p, 3, timeout) < 0) {
            if (errno == EINTR) continue;
            std::cerr << "[BeamServer] Accept error: " + support::os_error_text(errno) + "\n" << std::flush;
            continue;
        }
        // On stop, queued connections are closed without an answer; threads already running carry
        // on, and the destructor waits for them.
        if (p[1].revents) {
            for (const Waiting& w : waiting) close_quietly(w.fd);
            return;
        }
        // Reading resets the eventfd counter so that it stops polling ready; the freed slot is
        // used by serve_waiting on the next pass.
        if (p[2].revents) {
            uint64_t count = 0;
            if (::read(s->freed_fd.get(), &count, sizeof count) < 0) {
                // nothing to reset
            }
        }
        if (!p[0].revents) continue;
        int fd = ::accept4(s->listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            std::cerr << "[BeamServer] Accept error: " + support::os_error_text(errno) + "\n" << std::flush;
            // While descriptors run out, the listener stays readable, so the pause keeps the loop
            // from spinning while threads finish.
            if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 100);  // let connections end
            continue;
        }
        // A newcomer does not pass those already waiting.
        if (waiting.empty() && s->try_take_slot()) start_thread(s, fd);
        else waiting.push_back({fd, Clock::now() + s->limits.slot_wait});
    }
}

// A listening socket on 0.0.0.0:port, or -1 with errno.
int bind_listener(uint16_t port) {
    // SO_REUSEADDR lets a restart bind a port whose old connections are still in TIME_WAIT; the
    // backlog is 512.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0) {
        // errno is saved around close so that the caller sees the bind or listen failure.
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

Receiver::Receiver(support::AppHandle& app, std::string computer_name, Limits limits, uint16_t first_port, int count)
    : shared_(std::make_shared<Shared>()) {
    shared_->app = &app;
    shared_->name = std::move(computer_name);
    shared_->limits = limits;
    int fd = -1;
    // With the defaults this tries 52380 through 52390, then port 0, which lets the kernel choose.
    // The error reports the errno of the last failed attempt.
    for (int i = 0; i < count && fd < 0; ++i) fd = bind_listener(static_cast<uint16_t>(first_port + i));
    if (fd < 0) fd = bind_listener(0);
    if (fd < 0) throw support::Error("Failed to bind any port: " + support::os_error_text(errno));
    shared_->listen_fd.reset(fd);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    shared_->stop_fd.reset(::eventfd(0, EFD_CLOEXEC));
    // stop_fd blocks and freed_fd does not. The listener thread starts only after every descriptor
    // it polls is set.
    shared_->freed_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    try {
        listener_ = std::thread(listen_loop, shared_);
    } catch (const std::exception& e) {
        throw support::Error(std::string("Failed to start the listener thread: ") + e.what());
    }
}

// Signals stop, joins the listener, closes the listening socket, then waits on changed until every
// connection thread has given back its slot.
Receiver::~Receiver() {
    uint64_t one = 1;
    if (::write(shared_->stop_fd.get(), &one, sizeof one) < 0) {
    }
    if (listener_.joinable()) listener_.join();
    shared_->listen_fd.reset();
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->active == 0; });
}

std::string get_computer_name(const std::string& machine_info) {
    // The order is hostnamectl's pretty name, then machine_info, then $USER, then a fixed default.
    if (std::optional<std::string> prog = support::desktop::find_on_path("hostnamectl")) {
        // Without systemd it fails at once; with a stuck bus it must not hold up start-up.
        if (auto out = output_of(*prog, {"--pretty"}, std::chrono::milliseconds(3000))) {
            std::string name(support::unicode::trim(support::unicode::lossy_utf8(*out)));
            if (!name.empty()) return name;
        }
    }
    std::string pretty(support::unicode::trim(support::unicode::lossy_utf8(pretty_from_machine_info(machine_info))));
    if (!pretty.empty()) return pretty;
    // A USER that is set but empty is returned as the empty string.
    if (const char* user = std::getenv("USER")) return user;
    return "Velquora Desktop";
}

std::string get_local_ip() {
    // Connecting a UDP socket only selects a route and a local address, and no packet is sent;
    // every failure falls back to loopback.
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return "127.0.0.1";
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return "127.0.0.1";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    ::inet_pton(AF_INET, "8.8.8.8", &to.sin_addr);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return "127.0.0.1";
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return "127.0.0.1";
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return "127.0.0.1";
    return text;
}

std::optional<pid_t> start_bonjour(const std::string& name, uint16_t port) {
    std::optional<std::string> publish = support::desktop::find_on_path("avahi-publish-service");
    if (!publish) return std::nullopt;
    // "--" keeps a name that begins with "-" a name.
    std::vector<std::string> args = {"--domain=local", "--", name, kServiceType, std::to_string(port)};
    try {
        // setpriv ties the child's life to ours: it gets SIGTERM however this process ends.
        if (std::optional<std::string> setpriv = support::desktop::find_on_path("setpriv")) {
            std::vector<std::string> wrapped = {"--pdeathsig", "TERM", "--", *publish};
            wrapped.insert(wrapped.end(), args.begin(), args.end());
            return support::desktop::spawn_detached(*setpriv, wrapped);
        }
        return support::desktop::spawn_detached(*publish, args);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The name and IP are found before the lock is taken. Receivers live in a static list, which keeps
// their addresses fixed and never destroys them. If construction throws, state is left unchanged.
BeamServerStatus start_server(support::AppHandle& app, BeamServerState& state) {
    std::string name = get_computer_name();
    std::string ip = get_local_ip();
    // Kept for the life of the process; nothing stops the application's receiver.
    static std::mutex receivers_mutex;
    static std::list<Receiver> receivers;
    std::lock_guard<std::mutex> lock(receivers_mutex);
    // The receiver uses the default Limits and port range.
    Receiver& r = receivers.emplace_back(app, name);
    BeamServerStatus status{true, r.port(), ip, name};
    std::optional<pid_t> child = start_bonjour(name, r.port());
    {
        std::lock_guard<std::mutex> l(state.status_mutex);
        state.status = status;
    }
    {
        std::lock_guard<std::mutex> l(state.bonjour_mutex);
        state.bonjour = child;
    }
    return status;
}

}  // namespace beam_server
