// Bit errors of the simulated line: as many as the rate asks for, and the
// same ones for the same seed however the stream is cut.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/line_noise.h"

namespace panelsim::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts the bits that differ by XOR-ing each byte pair and popcounting the result. It walks only
// a's length, so b must be at least as long.
std::uint64_t DifferingBits(const Bytes& a, const Bytes& b) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += static_cast<std::uint64_t>(__builtin_popcount(a[i] ^ b[i]));
    return n;
}

TEST(LineNoise, FlipsAboutTheRateOfBitsAndCountsThem) {
    const Bytes clean(1 << 20, 0x5A);   // 8.4 million bits
    for (const double rate : {1e-5, 1e-3}) {
        Bytes line = clean;
        LineNoise noise(rate, 42);
        const std::uint64_t flips = noise.Apply(line.data(), line.size());
        EXPECT_EQ(DifferingBits(clean, line), flips) << rate;
        // The expected count is the rate times the bit count. At 1e-3 over 8388608 bits that is
        // about 8389 flips, and at 1e-5 about 84, so the band is roughly 67 to 100. The reported
        // count must also equal the bits that actually changed.
        const double expected = rate * 8.0 * static_cast<double>(clean.size());
        EXPECT_GT(static_cast<double>(flips), expected * 0.8) << rate;
        EXPECT_LT(static_cast<double>(flips), expected * 1.2) << rate;
    }
    Bytes untouched = clean;
    // Rate zero must report no flips and leave every byte as it was.
    EXPECT_EQ(LineNoise(0, 42).Apply(untouched.data(), untouched.size()), 0u);
    EXPECT_EQ(untouched, clean);
}

TEST(LineNoise, TheSeedRepeatsTheErrorsWhateverTheChunks) {
    const Bytes clean(100000, 0);
    Bytes whole = clean, chunked = clean, otherSeed = clean;
    LineNoise a(1e-3, 7), b(1e-3, 7), c(1e-3, 8);
    a.Apply(whole.data(), whole.size());
    // Chunk sizes run 1, 2, ..., 97 and then wrap to 1, because step % 97 + 1 maps 97 back to 1.
    // The min trims the last chunk to the bytes left. The errors must depend only on the seed and
    // the byte position, not on where calls split the stream.
    for (std::size_t at = 0, step = 1; at < chunked.size(); at += step, step = step % 97 + 1)
        b.Apply(chunked.data() + at, std::min(step, chunked.size() - at));
    c.Apply(otherSeed.data(), otherSeed.size());
    EXPECT_EQ(whole, chunked);
    // With 100 expected flips over 800000 bits, seed 8 must hit somewhere that seed 7 does not.
    EXPECT_NE(whole, otherSeed);
}

}  // namespace
}  // namespace panelsim::testing
