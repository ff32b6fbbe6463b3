// Reads a WAV with riff::read_riff and writes it again with riff::write_riff, then prints the
// wall time and the peak resident set size. Usage: riff_roundtrip SOURCE TARGET
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "engine/riff.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        const auto chunks = riff::read_riff(argv[1]);
        riff::write_riff(argv[2], chunks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("seconds %.3f peak_rss_kib %ld\n", seconds, ru.ru_maxrss);
    return 0;
}
