#pragma once
// A small, fixed pseudo-random sequence, so that every bench run measures the same data.
#include <cstdint>

struct Rng {
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  std::uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<std::uint32_t>(x >> 16);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};
