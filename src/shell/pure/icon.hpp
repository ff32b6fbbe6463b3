#pragma once
// The default window icon: a 32 x 32 grey waveform, RGBA rows top to bottom, constant data.
#include <cstdint>

namespace shell {

struct Icon {
    const std::uint8_t* rgba;  // width * height * 4 bytes, never copied, never freed
    std::uint32_t width;
    std::uint32_t height;
};

Icon default_window_icon();

}  // namespace shell
