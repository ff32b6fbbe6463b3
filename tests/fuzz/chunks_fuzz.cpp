// libFuzzer target: every chunk reader on arbitrary bytes. A reader never fails and never
// reads past the body: anything else (an exception, a sanitizer report, more cue points or a
// larger picture than the bytes can hold) is a finding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/chunks/adtl.hpp"
#include "engine/chunks/bext.hpp"
#include "engine/chunks/cue.hpp"
#include "engine/chunks/id3_artwork.hpp"
#include "engine/chunks/info.hpp"
#include "engine/chunks/ixml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        (void)chunks::bext::read(body);
        if (const size_t points = chunks::cue::read(body).size(); points && 4 + 24 * points > size) abort();
        (void)chunks::adtl::read(body);
        if (auto picture = chunks::id3_artwork::read(body); picture && picture->image.size() + 10 > size) abort();
        (void)chunks::info::read(body);
        (void)chunks::ixml::read_element(body, "UCS_CATEGORY");
    } catch (...) {
        abort();
    }
    return 0;
}
