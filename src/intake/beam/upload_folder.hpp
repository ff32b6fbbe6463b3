#pragma once
// Internal to the Beam receiver. Where it keeps uploads: one folder of this user's own under the temporary
// folder, holding "{stem}.zip" (the newest upload of a session name) and
// "{stem}/velquora_import_{ns hex}/" (every extraction of the name, named by when it landed).
// An upload is received and extracted in a work folder of its own and lands by rename once
// whole. A landed extraction is never removed here: the window's default output folder lies
// inside it, so it may hold embedded takes. A later upload of the name replaces only the ZIP.
#include <cstdint>
#include <string>

#include "intake/zip_import.hpp"
#include "support/files/fd.hpp"

namespace beam_uploads {

// "$TMPDIR/velquora_beam-{uid}" (else under /tmp), created 0700 when missing. Throws
// support::Error naming the folder when it is a link, not a folder, another user's, or open to
// other users, or when it cannot be created.
std::string private_folder();

// Nanoseconds since the Unix epoch on the system clock (0 before it).
int64_t now_ns();

// One upload of the session file stem `stem`, from its start to its landing. Its work folder
// (".work-XXXXXX" in the private folder) is held locked while the object lives, so no landing
// takes it for stale; the destructor removes it with whatever did not land.
class Upload {
public:
    // Throws support::Error when the work folder cannot be made.
    Upload(std::string folder, std::string stem);
    ~Upload();
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    // Where the body is received: "{work}/{stem}.zip", so the import names the session after it.
    std::string zip_path() const;
    // The folder to extract into (not yet created).
    std::string extract_dir() const;

    // Lands an import of zip_path() into extract_dir() whose result is `r`: the extraction goes
    // to "{stem}/velquora_import_{hex}" beside the earlier ones, the ZIP to "{stem}.zip" unless
    // an upload that began later already holds that name. Removes work folders that nothing
    // holds (they never landed). Returns `r` with its paths at their new place. Throws
    // support::Error.
    ZipImportResult land(ZipImportResult r);

private:
    std::string folder_, stem_, work_;
    int64_t started_;
    support::files::UniqueFd work_fd_;
};

}  // namespace beam_uploads
