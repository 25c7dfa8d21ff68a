// A map from string ids to values that keeps its entries in ascending byte order of the ids
// and finds an id through a hash index kept beside that order. Looking an id up costs one hash
// and one comparison instead of a walk down the tree, which on a large map is a cache miss per
// level; walks, cuts (lower_bound) and saves still see the ids in order.
//
// Iterators are those of the ordered map and stay valid as std::map's do. Not copyable: the
// index points into this map's own nodes. Thread safety: none of its own; guard it as a
// std::map.
#ifndef VOXIL_UTILS_INDEXED_MAP_H_
#define VOXIL_UTILS_INDEXED_MAP_H_

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace voxil::utils {

template <class V>
class IndexedMap {
 public:
  using Ordered = std::map<std::string, V, std::less<>>;
  using value_type = typename Ordered::value_type;
  using iterator = typename Ordered::iterator;
  using const_iterator = typename Ordered::const_iterator;

  IndexedMap() = default;
  IndexedMap(const IndexedMap&) = delete;
  IndexedMap& operator=(const IndexedMap&) = delete;
  // A moved std::map keeps its nodes, so the moved index still points at them.
  IndexedMap(IndexedMap&&) noexcept = default;
  IndexedMap& operator=(IndexedMap&&) noexcept = default;

  iterator begin() { return ordered_.begin(); }
  iterator end() { return ordered_.end(); }
  const_iterator begin() const { return ordered_.begin(); }
  const_iterator end() const { return ordered_.end(); }
  size_t size() const { return ordered_.size(); }
  bool empty() const { return ordered_.empty(); }

  iterator find(std::string_view id) {
    auto it = index_.find(id);
    return it == index_.end() ? ordered_.end() : it->second;
  }
  const_iterator find(std::string_view id) const {
    auto it = index_.find(id);
    return it == index_.end() ? ordered_.end() : const_iterator(it->second);
  }
  size_t count(std::string_view id) const { return index_.count(id); }
  // The first entry whose id is not below `id`.
  const_iterator lower_bound(std::string_view id) const { return ordered_.lower_bound(id); }

  // Throws std::out_of_range when `id` is absent, as std::map::at does.
  V& at(std::string_view id) {
    auto it = find(id);
    if (it == ordered_.end()) throw std::out_of_range("IndexedMap::at");
    return it->second;
  }
  const V& at(std::string_view id) const {
    auto it = find(id);
    if (it == ordered_.end()) throw std::out_of_range("IndexedMap::at");
    return it->second;
  }

  // Inserts or replaces the value under `id`.
  template <class M>
  std::pair<iterator, bool> insert_or_assign(const std::string& id, M&& value) {
    auto result = ordered_.insert_or_assign(id, std::forward<M>(value));
    if (result.second) indexNew(result.first);
    return result;
  }
  // Inserts when `id` is absent; an entry already there is kept.
  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    auto result = ordered_.emplace(std::forward<Args>(args)...);
    if (result.second) indexNew(result.first);
    return result;
  }
  template <class... Args>
  iterator emplace_hint(const_iterator hint, Args&&... args) {
    const size_t before = ordered_.size();
    iterator it = ordered_.emplace_hint(hint, std::forward<Args>(args)...);
    if (ordered_.size() != before) indexNew(it);
    return it;
  }

  // Removes the entry at `it` and returns the one after it.
  iterator erase(const_iterator it) {
    index_.erase(std::string_view(it->first));
    return ordered_.erase(it);
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }

  void clear() {
    index_.clear();
    ordered_.clear();
  }
  void swap(IndexedMap& other) noexcept {
    ordered_.swap(other.ordered_);
    index_.swap(other.index_);
  }

 private:
  // Indexes a node just inserted; when the index cannot grow, the insertion is undone so that
  // the two never disagree.
  void indexNew(iterator it) {
    try {
      index_.emplace(std::string_view(it->first), it);
    } catch (...) {
      ordered_.erase(it);
      throw;
    }
  }

  Ordered ordered_;
  // Views of the ids held by ordered_'s nodes, which never move.
  std::unordered_map<std::string_view, iterator> index_;
};

}  // namespace voxil::utils

#endif  // VOXIL_UTILS_INDEXED_MAP_H_
