#pragma once
// Bytes that do not compress, from a fixed sequence: a member's stored size stays near its size
// and every run sees the same data.
#include <cstddef>
#include <cstdint>
#include <string>

inline std::string Noise(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}
