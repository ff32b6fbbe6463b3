#include "shell/pure/icon.hpp"

#include <array>

namespace shell {

namespace {

constexpr int kSize = 32;

// Nine bars (2 px wide, 1 px apart), tallest in the middle, alternating white and grey,
// between two small angle marks at the edges, on black.
constexpr std::array<std::uint8_t, kSize * kSize * 4> make_icon() {
    std::array<std::uint8_t, kSize * kSize * 4> px{};
    auto put = [&px](int x, int y, std::uint8_t v) {
        auto i = static_cast<std::size_t>((y * kSize + x) * 4);
        px[i] = px[i + 1] = px[i + 2] = v;
    };
    for (int i = 0; i < kSize * kSize; ++i) px[static_cast<std::size_t>(i * 4 + 3)] = 255;
    constexpr int heights[9] = {4, 8, 12, 18, 24, 20, 16, 12, 8};
    for (int b = 0; b < 9; ++b) {
        int x0 = 3 + b * 3;
        int top = 16 - heights[b] / 2;
        for (int y = top; y < top + heights[b]; ++y)
            for (int x = x0; x < x0 + 2; ++x) put(x, y, b % 2 == 0 ? 255 : 160);
    }
    constexpr int mark[4][2] = {{1, 14}, {0, 15}, {0, 16}, {1, 17}};
    for (const auto& m : mark) {
        put(m[0], m[1], 200);
        put(kSize - 1 - m[0], m[1], 200);
    }
    return px;
}

constexpr auto kIcon = make_icon();

}  // namespace

Icon default_window_icon() { return Icon{kIcon.data(), kSize, kSize}; }

}  // namespace shell
