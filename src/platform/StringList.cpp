/*
 * Implements TStringList over a vector. A plain list keeps insertion order. A sorted list keeps
 * its items ordered by CompareTextAscii and places each new item by binary search.
 */
#include "platform/StringList.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Text.h"

int TStringList::Add(const std::string& s) {
  if (!Sorted) {
    items_.push_back(s);
    return static_cast<int>(items_.size() - 1);
  }
  auto less = [](const std::string& a, const std::string& b) { return CompareTextAscii(a, b) < 0; };
  auto lo = std::lower_bound(items_.begin(), items_.end(), s, less);
  // lo is the first item not less than s, so an equal item can only sit there. For example, adding
  // "abc" when "ABC" is present returns -1 with Ignore.
  if (duplicates_ == Duplicates::Ignore && lo != items_.end() && CompareTextAscii(*lo, s) == 0)
    return -1;
  // Equal keys go after the ones already there, as a sorted list control inserts them.
  auto pos = std::upper_bound(lo, items_.end(), s, less);
  // For example, adding "b" to A, B, C in an Accept list places it after B, at index 2.
  return static_cast<int>(items_.insert(pos, s) - items_.begin());
}

void TStringList::Insert(std::size_t index, const std::string& s) {
  if (Sorted) throw std::logic_error("Insert on a sorted list");
  if (index > items_.size()) throw std::out_of_range("list index out of bounds");
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), s);
}

void TStringList::Delete(std::size_t index) {
  if (index >= items_.size()) throw std::out_of_range("list index out of bounds");
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

// A linear search, on sorted lists as well. It returns the first match.
int TStringList::IndexOf(const std::string& s) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (SameTextAscii(items_[i], s)) return static_cast<int>(i);
  return -1;
}

// Each line is re-added through Add, so a sorted target re-sorts and may drop duplicates, while a
// plain target keeps the other list's order.
void TStringList::Assign(const TStringList& other) {
  Clear();
  for (const auto& s : other.items_) Add(s);
}
