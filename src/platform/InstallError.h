#pragma once
#include <stdexcept>
#include <string>

// A failing file, number or registry operation. Caught only by the installer's own error traps.
class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
