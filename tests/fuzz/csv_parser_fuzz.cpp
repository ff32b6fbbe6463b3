// libFuzzer target: csv_parser::parse on arbitrary file contents, and parse_markers on the
// same bytes when they are UTF-8 (what the reader hands over), checked against RE2 running
// the marker pattern itself. parse may throw support::Error for bad input; anything else
// (a crash, a sanitizer report, another exception, a marker list RE2 disagrees with) is a
// finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <re2/re2.h>

#include "engine/csv_parser.hpp"
#include "support/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The parser reads a path; an in-memory file keeps the disk out of the loop.
    static int fd = memfd_create("csv_fuzz", MFD_CLOEXEC);
    if (fd < 0) abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        csv_parser::MetadataMap m = csv_parser::parse(path);
        for (const auto& [key, record] : m)
            if (key.empty() || record.recorder_filename.empty()) abort();
    } catch (const support::Error&) {
    }
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (support::unicode::is_valid_utf8(text)) {
        static const RE2 re(R"(([^@;]+)@([\p{Nd}:]+)(?:\[(.+?)\])?)");
        std::vector<MarkerData> want;
        re2::StringPiece in(text);
        std::string g1, g2, g3;
        auto t = [](const std::string& s) { return std::string(support::unicode::trim(s)); };
        while (RE2::FindAndConsume(&in, re, &g1, &g2, &g3)) want.push_back({t(g1), t(g2), t(g3)});
        if (csv_parser::parse_markers(text) != want) abort();
    }
    return 0;
}
