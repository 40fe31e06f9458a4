#pragma once
// The framework's string list as the installer uses it: plain ordered lists and sorted lists
// (list controls, member lists). Sorted lists compare after ASCII upper-casing, byte order.
#include <cstddef>
#include <string>
#include <vector>

class TStringList {
 public:
  enum class Duplicates { Accept, Ignore };

  TStringList() = default;
  TStringList(bool sorted, Duplicates duplicates = Duplicates::Accept)
      : Sorted(sorted), duplicates_(duplicates) {}

  // Adds in order (plain list) or at its sorted place; returns the index, or -1 when a sorted
  // list that ignores duplicates already holds the text.
  int Add(const std::string& s);
  void Insert(std::size_t index, const std::string& s);  // plain lists only
  void Delete(std::size_t index);
  void Clear() { items_.clear(); }
  int IndexOf(const std::string& s) const;  // case ignored (ASCII)
  std::size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }
  const std::string& operator[](std::size_t i) const { return items_.at(i); }
  const std::vector<std::string>& Items() const { return items_; }
  // Assigning copies the lines of the other list into this one, keeping this list's kind.
  void Assign(const TStringList& other);

  bool Sorted = false;

 private:
  Duplicates duplicates_ = Duplicates::Accept;
  std::vector<std::string> items_;
};
