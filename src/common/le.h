// Little-endian loads and stores of file bytes. File images are never read
// by casting a buffer: every multi-byte value goes through these.
#pragma once

#include <cstdint>
#include <cstring>

namespace tabulo {

// Builds values byte by byte, lowest address least significant, so the result depends on neither
// the machine's byte order nor the pointer's alignment. The signed, 64-bit and double forms rest
// on the unsigned 16- and 32-bit ones. No length is checked: the caller must supply 2, 4 or 8
// accessible bytes.
inline uint16_t load_u16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline int16_t load_i16(const void* p) { return static_cast<int16_t>(load_u16(p)); }
inline uint32_t load_u32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // Each byte is widened before its shift; promoted to int instead, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit. Bytes 78 56 34 12 give 0x12345678.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
inline int32_t load_i32(const void* p) { return static_cast<int32_t>(load_u32(p)); }
inline uint64_t load_u64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint64_t>(load_u32(b)) | (static_cast<uint64_t>(load_u32(b + 4)) << 32);
}
inline double load_f64(const void* p) {
    uint64_t bits = load_u64(p);
    double d;
    // Copies the bit pattern unchanged, where a pointer cast would break the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline void store_u16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_i16(void* p, int16_t v) { store_u16(p, static_cast<uint16_t>(v)); }
inline void store_u32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_i32(void* p, int32_t v) { store_u32(p, static_cast<uint32_t>(v)); }
inline void store_u64(void* p, uint64_t v) {
    store_u32(p, static_cast<uint32_t>(v));
    store_u32(static_cast<uint8_t*>(p) + 4, static_cast<uint32_t>(v >> 32));
}
inline void store_f64(void* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    store_u64(p, bits);
}

}  // namespace tabulo
