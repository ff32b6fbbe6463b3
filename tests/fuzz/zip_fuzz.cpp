// libFuzzer target: the ZIP reader and the session import on arbitrary bytes. Opening, every
// entry's extraction and the import into a scratch folder must answer with a result or an
// error; an import never writes outside its folder nor more than the archive's entries hold.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_util.hpp"
#include "intake/zip/archive.hpp"
#include "intake/zip_import.hpp"
#include "support/error.hpp"

namespace {

// The imports land here (TMPDIR), emptied after every input.
const std::string& scratch_dir() {
    static const std::string dir = [] {
        std::string d = fuzzutil::scratch_path("zip_fuzz");
        std::filesystem::create_directories(d);
        setenv("TMPDIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& scratch = scratch_dir();
    int fd = -1;
    const std::string path = fuzzutil::memory_file("zip_fuzz", data, size, fd);

    try {
        zip::Archive archive(path);
        for (size_t i = 0; i < archive.entries().size(); ++i) {
            uint64_t produced = 0;
            try {
                archive.extract(i, [&](const uint8_t*, size_t n) { produced += n; });
            } catch (const support::Error&) {
                continue;
            }
            if (produced != archive.entries()[i].uncompressed_size) std::abort();
        }
    } catch (const support::Error&) {
    }

    try {
        const ZipImportResult r = zip_import::import_zip(path);
        if (r.extract_dir.rfind(scratch + "/", 0) != 0) std::abort();
    } catch (const support::Error&) {
    }
    // Nothing may appear beside the import folders.
    for (const auto& e : std::filesystem::directory_iterator(scratch)) {
        if (e.path().filename().string().rfind("velquora_import_", 0) != 0) std::abort();
        std::filesystem::remove_all(e.path());
    }
    ::close(fd);
    return 0;
}
