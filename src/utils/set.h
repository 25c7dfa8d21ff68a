// Set: an unordered set of distinct values. Not locked: one owner at a time.
#ifndef VOXIL_UTILS_SET_H_
#define VOXIL_UTILS_SET_H_

#include <cstddef>
#include <unordered_set>
#include <utility>

namespace voxil::utils {

template <class T, class Hash = std::hash<T>>
class Set {
 public:
  void Add(T value) { items_.insert(std::move(value)); }
  bool Has(const T& value) const { return items_.contains(value); }
  void Remove(const T& value) { items_.erase(value); }
  std::size_t Size() const { return items_.size(); }

  // Iteration in no promised order.
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::unordered_set<T, Hash> items_;
};

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_SET_H_
