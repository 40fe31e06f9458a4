#pragma once
// The RAR library turns names to and from its wide form with the thread's character type. Running
// it with UTF-8 makes host names (archive, destination, members) cross unchanged.
#include <locale.h>

// The character types the library is run with; (locale_t)0 where the system lacks one.
locale_t Utf8Ctype();
locale_t PlainCtype();  // the C locale's: every byte above 0x7F is undecodable in it

// Runs the library with a character type for the life of the scope (none: as it was).
class ScopedCtype {
 public:
  explicit ScopedCtype(locale_t ctype) : previous_(ctype != static_cast<locale_t>(0) ? uselocale(ctype) : ctype) {}
  ~ScopedCtype() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  ScopedCtype(const ScopedCtype&) = delete;
  ScopedCtype& operator=(const ScopedCtype&) = delete;

 private:
  locale_t previous_;
};
