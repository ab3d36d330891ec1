/*
 * Places each flip by drawing from a geometric distribution how many bits pass unharmed first, and
 * keeps the unused part of that gap between calls, so buffer boundaries never move a flip.
 */
#include "sim/line_noise.h"

namespace panelsim {

LineNoise::LineNoise(double bitErrorRate, std::uint64_t seed)
    : random_(seed), gaps_(bitErrorRate > 0 && bitErrorRate < 1 ? bitErrorRate : 0.5), clean_(!(bitErrorRate > 0)) {
    if (!clean_) DrawGap();
}

void LineNoise::DrawGap() { untilNextFlip_ = gaps_(random_); }

std::uint64_t LineNoise::Apply(std::uint8_t* data, std::size_t count) {
    if (clean_) return 0;
    const std::uint64_t bits = std::uint64_t{count} * 8;
    std::uint64_t at = 0;       // the first bit of data not yet passed
    std::uint64_t flips = 0;
    // Example: 8 bits and a gap of 3 flip bit 3 of byte 0, at becomes 4, and a fresh gap is drawn.
    while (bits - at > untilNextFlip_) {
        at += untilNextFlip_;
        data[at / 8] ^= static_cast<std::uint8_t>(1u << (at % 8));
        ++flips;
        ++at;
        DrawGap();
    }
    untilNextFlip_ -= bits - at;
    return flips;
}

}  // namespace panelsim
