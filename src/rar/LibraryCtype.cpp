/*
 * Builds each character-type locale once, on first call, and returns that same one afterwards.
 */
#include "rar/LibraryCtype.h"

locale_t Utf8Ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

locale_t PlainCtype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  return loc;
}
