// Generic list helpers. None keeps shared state; each works on the caller's values only.
#ifndef VOXIL_UTILS_SLICES_H_
#define VOXIL_UTILS_SLICES_H_

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace voxil::utils {

// The results of `fn` on each element, in order.
template <class T, class F>
auto SliceMap(const std::vector<T>& list, F&& fn) {
  using R = std::decay_t<std::invoke_result_t<F&, const T&>>;
  std::vector<R> out;
  out.reserve(list.size());
  for (const auto& v : list) out.push_back(std::invoke(fn, v));
  return out;
}

// Whether some element equals `value`.
template <class T, class U>
bool SliceIncludes(const std::vector<T>& list, const U& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The distinct elements of `list`, by equality of the elements themselves (for smart
// pointers, the identity of the pointee, not its content). No order is promised; this one
// keeps first occurrences in order.
template <class T>
std::vector<T> UniqueSlice(const std::vector<T>& list) {
  std::vector<T> out;
  if constexpr (requires(const T& v) { std::hash<T>{}(v); }) {
    std::unordered_set<T> seen;
    for (const auto& v : list) {
      if (seen.insert(v).second) out.push_back(v);
    }
  } else {
    for (const auto& v : list) {
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
  }
  return out;
}

// `list` cut into consecutive chunks of `size` elements, the last one shorter when the length
// is not a multiple; no chunk for an empty list. A size of 0 is a programming error and
// aborts (it could never make progress).
template <class T>
std::vector<std::vector<T>> ChunkSlice(const std::vector<T>& list, size_t size) {
  if (size == 0) {
    (void)std::fprintf(stderr, "ChunkSlice: the chunk size must be positive\n");
    std::abort();
  }
  std::vector<std::vector<T>> chunks;
  chunks.reserve((list.size() + size - 1) / size);
  for (size_t start = 0; start < list.size(); start += size) {
    size_t end = std::min(start + size, list.size());
    chunks.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(start),
                        list.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return chunks;
}

// Whether `a` and `b` hold the same elements the same number of times, in any order.
template <class T>
bool SliceSameMembers(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  std::vector<T> rest = b;
  for (const auto& v : a) {
    auto it = std::find(rest.begin(), rest.end(), v);
    if (it == rest.end()) return false;
    *it = std::move(rest.back());
    rest.pop_back();
  }
  return true;
}

// ErrorNotUnique with the first value that appears again later as details, not wrapped (the
// caller wraps it). Quadratic: meant for the recipient lists of one operation.
Result<void> CheckSliceUnique(const std::vector<std::string>& list);

template <class T>
T Min(const T& a, const T& b) {
  return b < a ? b : a;
}

template <class T>
T Max(const T& a, const T& b) {
  return a < b ? b : a;
}

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_SLICES_H_
