/*
 * Reads and writes 16- and 32-bit unsigned values at a byte pointer, least significant byte first.
 * The caller must make sure that 2 or 4 bytes are there.
 */
#pragma once
// Little-endian fields of the byte formats, read and written one by one.
#include <cstddef>
#include <cstdint>

namespace tarnwick::le {

inline std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
    // Each byte is widened to 32 bits before it is shifted, so a top byte of 0x80 or more lands in
    // bit 31 without passing through a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace tarnwick::le
