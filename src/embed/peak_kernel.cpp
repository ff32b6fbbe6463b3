#include "embed/peak_kernel.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VV_HAVE_AVX2_KERNEL 1
#endif

namespace embed::peak_kernel {

namespace {

// Each sample as a 32-bit key that orders like the sample: 16 and 24 bits shifted to the
// top of the word, 32-bit floats as their magnitude bits (these order like the value; NaNs
// lie above infinity). Min and max of the keys stand for min and max of the samples.
int32_t key_of(const uint8_t* p, unsigned bits) {
    uint32_t u;
    std::memcpy(&u, p, 4);
    if (bits == 16) return int32_t(u << 16);
    if (bits == 24) return int32_t(u << 8);
    return int32_t(u & 0x7fffffffu);
}

// The float the kernel answers, from the smallest and largest key seen (both start at 0).
float peak_of(int32_t lo, int32_t hi, unsigned bits) {
    if (bits == 32) {
        float f;
        std::memcpy(&f, &hi, 4);
        return f;
    }
    const int shift = bits == 16 ? 16 : 8;
    const int64_t l = lo >> shift, h = hi >> shift;
    return float(std::max(h, -l)) * (bits == 16 ? 1.0f / 32768.0f : 1.0f / 8388608.0f);
}

constexpr int32_t float_inf_bits = 0x7f800000;

// Folds the keys of `n` frames at `p` into lo/hi one at a time.
void fold_scalar(const uint8_t* p, uint64_t n, uint64_t frame_size, unsigned bits, int32_t& lo, int32_t& hi) {
    if (bits == 32) {
        for (uint64_t j = 0; j < n; ++j, p += frame_size) {
            int32_t k = key_of(p, bits);
            hi = k <= float_inf_bits ? std::max(hi, k) : hi;
        }
        return;
    }
    // Two independent chains keep the pipeline full.
    int32_t lo1 = lo, hi1 = hi;
    uint64_t j = 0;
    for (; j + 1 < n; j += 2, p += 2 * frame_size) {
        int32_t a = key_of(p, bits), b = key_of(p + frame_size, bits);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
        lo1 = std::min(lo1, b);
        hi1 = std::max(hi1, b);
    }
    if (j < n) {
        int32_t a = key_of(p, bits);
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    lo = std::min(lo, lo1);
    hi = std::max(hi, hi1);
}

#ifdef VV_HAVE_AVX2_KERNEL
// A function attribute rather than a target pragma: clang ignores the pragma.
#define VV_AVX2 __attribute__((target("avx2")))

// Two 16-byte loads from `q` and `q + lane_bytes`, shuffled into keys.
VV_AVX2 inline __m256i frame_keys(const uint8_t* q, uint64_t lane_bytes, __m256i shuffle) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + lane_bytes));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1), shuffle);
}

// Two 16-byte loads make one 256-bit vector; a byte shuffle puts the first sample of each of
// `m` frames per lane into the top of a 32-bit word (unused words repeat the first sample).
VV_AVX2 float run_peak_avx2_impl(const uint8_t* p, uint64_t n, uint64_t frame_size, unsigned bits) {
    const unsigned bps = bits / 8;
    const uint64_t m = frame_size > 16 - bps ? 1 : std::min<uint64_t>(4, (16 - bps) / frame_size + 1);
    alignas(16) int8_t pattern[16];
    for (unsigned word = 0; word < 4; ++word) {
        const uint64_t frame = word < m ? word : 0;
        for (unsigned b = 0; b < 4; ++b) {
            const int in_sample = int(b) - int(4 - bps);  // the sample's bytes fill the top of the word
            pattern[word * 4 + b] = in_sample < 0 ? int8_t(-128) : int8_t(frame * frame_size + unsigned(in_sample));
        }
    }
    const __m256i shuffle = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(pattern)));
    const uint64_t per_vector = 2 * m, lane_bytes = m * frame_size, vector_bytes = per_vector * frame_size;
    __m256i lo0 = _mm256_setzero_si256(), hi0 = lo0, lo1 = lo0, hi1 = lo0;
    uint64_t j = 0;
    if (bits == 32) {
        const __m256i magnitude = _mm256_set1_epi32(0x7fffffff), inf = _mm256_set1_epi32(float_inf_bits);
        for (; j + 2 * per_vector <= n; j += 2 * per_vector, p += 2 * vector_bytes) {
            __m256i a = _mm256_and_si256(frame_keys(p, lane_bytes, shuffle), magnitude);
            __m256i b = _mm256_and_si256(frame_keys(p + vector_bytes, lane_bytes, shuffle), magnitude);
            a = _mm256_andnot_si256(_mm256_cmpgt_epi32(a, inf), a);  // a NaN counts as 0
            b = _mm256_andnot_si256(_mm256_cmpgt_epi32(b, inf), b);
            hi0 = _mm256_max_epi32(hi0, a);
            hi1 = _mm256_max_epi32(hi1, b);
        }
    } else {
        for (; j + 2 * per_vector <= n; j += 2 * per_vector, p += 2 * vector_bytes) {
            const __m256i a = frame_keys(p, lane_bytes, shuffle), b = frame_keys(p + vector_bytes, lane_bytes, shuffle);
            lo0 = _mm256_min_epi32(lo0, a);
            hi0 = _mm256_max_epi32(hi0, a);
            lo1 = _mm256_min_epi32(lo1, b);
            hi1 = _mm256_max_epi32(hi1, b);
        }
    }
    lo0 = _mm256_min_epi32(lo0, lo1);
    hi0 = _mm256_max_epi32(hi0, hi1);
    __m128i l = _mm_min_epi32(_mm256_castsi256_si128(lo0), _mm256_extracti128_si256(lo0, 1));
    __m128i h = _mm_max_epi32(_mm256_castsi256_si128(hi0), _mm256_extracti128_si256(hi0, 1));
    l = _mm_min_epi32(l, _mm_shuffle_epi32(l, 0x4e));
    l = _mm_min_epi32(l, _mm_shuffle_epi32(l, 0xb1));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0x4e));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0xb1));
    int32_t lo = _mm_cvtsi128_si32(l), hi = _mm_cvtsi128_si32(h);
    fold_scalar(p, n - j, frame_size, bits, lo, hi);
    return peak_of(lo, hi, bits);
}

#undef VV_AVX2
#endif

}  // namespace

float run_peak_scalar(const uint8_t* p, uint64_t n, uint64_t frame_size, unsigned bits) {
    int32_t lo = 0, hi = 0;
    fold_scalar(p, n, frame_size, bits, lo, hi);
    return peak_of(lo, hi, bits);
}

RunPeak run_peak_avx2() {
#ifdef VV_HAVE_AVX2_KERNEL
    if (__builtin_cpu_supports("avx2")) return run_peak_avx2_impl;
#endif
    return nullptr;
}

RunPeak run_peak() {
    static const RunPeak chosen = [] {
        RunPeak fast = run_peak_avx2();
        return fast ? fast : run_peak_scalar;
    }();
    return chosen;
}

}  // namespace embed::peak_kernel
