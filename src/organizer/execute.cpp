// Execution: the copy phase, the flush of the folders that got new names, then the history phase
// (history.cpp).
#include <ctime>
#include <unordered_set>
#include <vector>

#include "organizer/copy.hpp"
#include "organizer/history.hpp"
#include "organizer/organizer.hpp"
#include "organizer/plan_table.hpp"
#include "support/error.hpp"
#include "support/files/atomic_write.hpp"
#include "support/files/dirs.hpp"
#include "support/files/shown_path.hpp"
#include "support/paths.hpp"
#include "support/unicode.hpp"

namespace organizer {

namespace paths = support::paths;
namespace files = support::files;
using support::unicode::lossy_utf8;

namespace {

// What one run has made and where: the folders made, found or cleaned (each once), and the
// folders that got new names, which are flushed before anything is reported as copied.
struct Run {
    std::unordered_set<std::string> folders;
    std::vector<std::string> to_sync;
    std::unordered_set<std::string> queued;
    void touched(const std::string& dir) {
        if (queued.insert(dir).second) to_sync.push_back(dir);
    }
};

// The folder of `destination` made when missing, and cleaned of the copies a killed run left.
void prepare_folder(const std::string& dir, Run& run) {
    if (dir.empty() || run.folders.count(dir)) return;
    std::vector<std::string> made;
    try {
        files::make_dirs(dir, 0777, &made);
    } catch (...) {
        for (const std::string& m : made) run.touched(paths::parent(m));
        throw;
    }
    for (const std::string& m : made) run.touched(paths::parent(m));
    files::sweep_temporaries(dir, copy_temp);
    run.folders.insert(dir);
}

// The copy phase. Each entry's copy is written under its temporary name at once; the copies are
// flushed and renamed into place a batch at a time, so that the disk serves the flushes of many
// small files together; the folders that got new names are flushed at the end.
class CopyPhase {
public:
    explicit CopyPhase(size_t entries) : sizes(entries, 0), copied(entries) { results.reserve(entries); }
    void add(const OrganizePlanEntry& e);
    void finish();

    std::vector<OrganizeResult> results;
    std::vector<uint64_t> sizes;      // the bytes each copy wrote
    std::vector<std::string> copied;  // each copy's final path on disk

private:
    static constexpr size_t batch_files = 64;
    static constexpr uint64_t batch_bytes = uint64_t{256} << 20;
    struct Waiting {
        size_t index;
        PendingCopy copy;
        std::string dir;
    };
    OrganizeResult start(const OrganizePlanEntry& e);
    void flush_batch();
    void sync_folders();

    Run run_;
    std::vector<Waiting> batch_;
    uint64_t batch_size_ = 0;
};

void CopyPhase::add(const OrganizePlanEntry& e) {
    results.push_back(start(e));
    if (batch_.size() >= batch_files || batch_size_ >= batch_bytes) flush_batch();
}

void CopyPhase::finish() {
    flush_batch();
    sync_folders();
}

OrganizeResult CopyPhase::start(const OrganizePlanEntry& e) {
    if (e.will_skip) return {e.filename, e.destination, OrganizeStatus::skipped(e.skip_reason.value_or(""))};
    // The paths as found on disk by the plan; a text alone must name one file, never another.
    std::string source, destination;
    try {
        source = files::on_disk(e.source_on_disk, e.source);
        destination = files::on_disk(e.destination_on_disk, e.destination, files::Absent::Keep);
    } catch (const std::exception& ex) {
        return {e.filename, e.destination, OrganizeStatus::failed(std::string("Copy failed: ") + ex.what())};
    }
    const std::string dir = paths::parent_if_any(destination).value_or("");
    try {
        prepare_folder(dir, run_);
    } catch (const std::exception& ex) {
        return {e.filename, e.destination, OrganizeStatus::failed(std::string("Failed to create folder: ") + ex.what())};
    }
    std::string final_path;
    try {
        final_path = free_path(destination);
        PendingCopy copy = start_copy(source, destination, final_path);
        batch_size_ += copy.size;
        batch_.push_back({results.size(), std::move(copy), dir.empty() ? "." : dir});
        return {e.filename, lossy_utf8(final_path), OrganizeStatus::copied()};  // completed by flush_batch
    } catch (const std::exception& ex) {
        return {e.filename, lossy_utf8(final_path.empty() ? destination : final_path),
                OrganizeStatus::failed(std::string("Copy failed: ") + ex.what())};
    }
}

void CopyPhase::flush_batch() {
    // "Copied" means on disk: the user may wipe the card next. Each copy reaches the disk
    // before it takes its final name.
    std::vector<PendingCopy*> pending;
    for (Waiting& w : batch_) pending.push_back(&w.copy);
    const std::vector<std::optional<std::string>> unflushed = flush_copies(pending);
    for (size_t k = 0; k < batch_.size(); ++k) {
        Waiting& w = batch_[k];
        OrganizeResult& r = results[w.index];
        try {
            if (unflushed[k]) throw support::Error(*unflushed[k]);
            Copied c = place_copy(w.copy);
            run_.touched(w.dir);
            sizes[w.index] = c.size;
            copied[w.index] = c.path;
            r.destination = lossy_utf8(c.path);
        } catch (const std::exception& ex) {
            r.destination = lossy_utf8(w.copy.final_path);
            r.status = OrganizeStatus::failed(std::string("Copy failed: ") + ex.what());
        }
    }
    batch_.clear();  // removes what could not be put in place
    batch_size_ = 0;
}

// A copy whose folder cannot be flushed is not known to be on disk: reported as failed.
void CopyPhase::sync_folders() {
    for (const std::string& dir : run_.to_sync) {
        const int err = files::sync_folder(dir);
        if (err == 0) continue;
        const std::string inside = dir.ends_with('/') ? dir : dir + "/";
        for (size_t i = 0; i < results.size(); ++i) {
            if (results[i].status.kind != OrganizeStatus::Kind::Copied || !copied[i].starts_with(inside)) continue;
            results[i].status = OrganizeStatus::failed("Copy failed: the folder " + lossy_utf8(dir) +
                                                       " could not be flushed to disk: " + support::os_error_text(err));
            sizes[i] = 0;
        }
    }
}

// `sizes`: the bytes each copy wrote, the length of the file at its destination.
ImportRecord record_of(const std::vector<OrganizeResult>& results, const std::vector<uint64_t>& sizes,
                       const OrganizeSettings& settings) {
    ImportRecord r;
    for (size_t i = 0; i < results.size(); ++i) {
        const OrganizeResult& res = results[i];
        ImportFileEntry f{res.filename, res.destination, 0, "error"};
        if (res.status.kind == OrganizeStatus::Kind::Copied) {
            f.status = "copied";
            f.size_bytes = sizes[i];
            ++r.files_copied;
        } else if (res.status.kind == OrganizeStatus::Kind::Skipped) {
            f.status = "skipped";
            ++r.files_skipped;
        }
        r.total_size_bytes += f.size_bytes;
        r.files.push_back(std::move(f));
    }
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    r.date = rfc3339_utc(now);
    r.source_folder = settings.source_dir;
    r.nesting = settings.use_subcategory_folders ? "nested" : "flat";
    return r;
}

// The history phase, after the copies.
std::vector<OrganizeResult> finish_run(CopyPhase& copies, const OrganizeSettings& settings) {
    copies.finish();
    ImportRecord record = record_of(copies.results, copies.sizes, settings);
    try {
        append_to_history(files::on_disk(settings.library_root, files::Absent::Keep), std::move(record));
    } catch (const std::exception& e) {
        warn_history(e.what());
    }
    return std::move(copies.results);
}

}  // namespace

std::vector<OrganizeResult> execute_organize(const OrganizePlan& plan, const OrganizeSettings& settings) {
    CopyPhase copies(plan.entries.size());
    for (const OrganizePlanEntry& e : plan.entries) copies.add(e);
    return finish_run(copies, settings);
}

std::vector<OrganizeResult> organize(const OrganizeSettings& settings, const MetadataMap& metadata) {
    const detail::PlanTable t = detail::plan_table(settings, metadata);
    CopyPhase copies(t.rows.size());
    for (const detail::PlanRow& r : t.rows) copies.add(detail::entry_of(t, r));
    return finish_run(copies, settings);
}

}  // namespace organizer
