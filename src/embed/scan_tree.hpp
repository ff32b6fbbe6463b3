#pragma once
// The walk of a WAV folder tree behind the scan, shared out among a few threads: folders are
// listed and the takes' headers checked on whichever thread is free, and the takes are then
// visited in the order in which the one depth-first walk of the tree finds them (its rules:
// links followed, a folder not entered again inside itself nor when its path is not UTF-8,
// every entry but a folder named *.wav is a take). What it keeps is small: each scan pays for
// every page of memory it touches.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files/fd.hpp"
#include "support/threads.hpp"

namespace embed::scan {

// Text made from a file name or path: the bytes themselves when they are valid UTF-8 (the
// usual case, no copy), else a lossy copy kept in `spare`.
std::string_view as_text(std::string_view bytes, std::string& spare);
// The key of a name (as text): its Unicode lower case, made in `out`.
std::string_view key_of(std::string_view name, std::string& out);
inline uint32_t hash_of(std::string_view key) {
    const size_t h = std::hash<std::string_view>{}(key);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

// Whether a take's header is to be checked, asked by its key: `unknown` (not known yet) has
// it checked anyway, for the answer to be there if it is wanted; it is asked again when the
// header's turn comes.
enum class Want { check, skip, unknown };
// The answer to that question, with a number of the asker's own that the take keeps (0: none),
// so that what was looked up on the walk's threads need not be looked up again.
struct Wanted {
    Want want = Want::unknown;
    uint32_t note = 0;
};

class Tree {
public:
    // One *.wav entry of a folder as listed.
    struct Take {
        enum class Header : uint8_t { none, skipped, checked };  // none: not a regular file
        // In the folder's text: the name's bytes, a NUL, its key, and its text when the bytes
        // are not UTF-8.
        uint32_t name_at = 0;
        uint16_t name_len = 0;
        uint16_t key_len = 0;
        uint32_t problem = UINT32_MAX;  // riff::size_problem's text in the folder's problems
        uint32_t note = 0;              // Wanted::note
        uint32_t key_hash = 0;          // hash_of(key), for look-ups that need not read the key
        uint16_t text_len = 0;          // of the name as text, when it is not its bytes
        Header header = Header::none;
        bool name_is_text = true;  // its bytes are valid UTF-8
        bool want_unknown = false;  // Want::unknown when listed: asked again when checked
    };
    struct Folder {
        std::string path;  // bytes: the root as given, then "/" and each name
        const Folder* parent = nullptr;
        dev_t dev = 0;
        ino_t ino = 0;
        std::vector<Take> takes;  // in listing order
        std::string text;
        // The folders listed in it, each after the number of takes listed before it.
        std::vector<std::pair<uint32_t, std::unique_ptr<Folder>>> children;
        std::vector<std::string> problems;

        std::string_view name(const Take& t) const { return std::string_view(text).substr(t.name_at, t.name_len); }
        std::string_view key(const Take& t) const {
            return std::string_view(text).substr(t.name_at + t.name_len + 1u, t.key_len);
        }
        // The name as text: its bytes, or their lossy copy.
        std::string_view shown_name(const Take& t) const {
            if (t.name_is_text) return name(t);
            return std::string_view(text).substr(t.name_at + t.name_len + 1u + t.key_len, t.text_len);
        }
        const std::string* problem(const Take& t) const { return t.problem == UINT32_MAX ? nullptr : &problems[t.problem]; }
    };

    using WantOf = std::function<Wanted(std::string_view key)>;

    // Walks `root` (its bytes as on disk) on this thread and `workers`, which are started once
    // there is work to share; `want` is called on the walk's threads. Ends early once `stop`
    // (when given) is set; an exception from a thread ends the walk and is thrown.
    Tree(const std::string& root, WantOf want, support::Workers& workers, const std::atomic<bool>* stop = nullptr);
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // The errno of a root that could not be opened or listed; 0 when it was.
    int root_error() const { return root_error_; }
    size_t take_count() const { return take_count_; }
    // Calls fn(folder, take) for every take, in the order of the depth-first walk.
    void for_each(const std::function<void(const Folder&, const Take&)>& fn) const;

private:
    struct Batch;
    struct Scratch;

    void run();
    void work();
    bool next_job(Folder*& folder, Batch*& batch);
    void finished_job();
    void list(Folder& folder, Scratch& scratch);
    bool open_listing(Folder& folder, int& fd);
    void add_take(Scratch& scratch, std::string_view name, bool regular);
    void keep_listing(Folder& folder, Scratch& scratch);
    void push(Folder* folder, std::unique_ptr<Batch> batch);
    void check(Batch& batch);
    bool stopped() const;

    std::unique_ptr<Folder> root_;
    const WantOf want_;
    support::Workers& workers_;
    const std::atomic<bool>* stop_;
    support::files::UniqueFd root_fd_;
    size_t rel_at_ = 0;  // where the paths below the root begin (relative to root_fd_)
    int root_error_ = 0;
    size_t take_count_ = 0;

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<Folder*> folders_;  // waiting to be listed
    std::vector<Batch*> batches_;   // waiting to be checked
    std::vector<std::unique_ptr<Batch>> all_batches_;
    size_t busy_ = 0;        // threads on a job
    bool halted_ = false;    // a thread failed
    bool helpers_started_ = false;
    std::exception_ptr failed_;
};

}  // namespace embed::scan
