#pragma once
// Bit errors on the serial line: every bit that passes is flipped with the
// given probability, independently of the others. The places of the flips
// depend only on the seed and on the position in the byte stream, not on how
// the stream is cut into reads and writes, so that a seed repeats a run.
#include <cstddef>
#include <cstdint>
#include <random>

namespace panelsim {

class LineNoise {
public:
    // bitErrorRate from 0 (a clean line) to below 1.
    LineNoise(double bitErrorRate, std::uint64_t seed);

    // Flips the bits of the count bytes that the line damages; returns how many.
    std::uint64_t Apply(std::uint8_t* data, std::size_t count);

private:
    void DrawGap();

    std::mt19937_64 random_;
    std::geometric_distribution<std::uint64_t> gaps_;
    bool clean_;
    std::uint64_t untilNextFlip_ = 0;   // bits that pass unharmed before the next flip
};

}  // namespace panelsim
