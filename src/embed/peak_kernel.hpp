#pragma once
// The inner loop of the waveform: the largest first-channel magnitude of a run of frames.
// Two forms that give the same float to the last bit: a portable one, and an AVX2 one that
// is chosen at run time where the processor has it.
#include <cstddef>
#include <cstdint>

namespace embed::peak_kernel {

// Bytes that must be readable past the last frame of a run (the vector loads overshoot).
constexpr size_t padding = 32;

// `n` frames of `frame_size` bytes at `p`, first sample of each: 16 or 24 bits as signed
// little-endian integers scaled by 2^-15 / 2^-23, 32 bits as a float's magnitude (a NaN
// never counts). Returns 0 for no frames. `bits` is 16, 24 or 32.
using RunPeak = float (*)(const uint8_t* p, uint64_t n, uint64_t frame_size, unsigned bits);

float run_peak_scalar(const uint8_t* p, uint64_t n, uint64_t frame_size, unsigned bits);
// The AVX2 form, or nullptr when this processor (or this build) has none.
RunPeak run_peak_avx2();
// The fastest form this processor runs.
RunPeak run_peak();

}  // namespace embed::peak_kernel
