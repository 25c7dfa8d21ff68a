// Handle registries. A handle given to C code is the address of a library object; the
// library uses that address directly and never looks it up. What keeps the object alive
// while the application holds the handle is its entry in the registry of its kind: a
// process-wide concurrent map from the address (as a pointer-width unsigned integer) to an
// owning reference. Entering stores the pair (replacing any entry under the same key);
// releasing deletes it (a key that is absent is ignored). The object lives while its entry,
// or any other owner, does.
//
// There is one registry per object type, `RefMap<T>()`, so each handle kind (the SDK
// instance, the encryption session, the five array families, the two plugins) has its own.
#ifndef VOXIL_C_SDK_REGISTRY_H_
#define VOXIL_C_SDK_REGISTRY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace voxil::c_sdk {

template <class T>
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Keeps `object` alive under its address and returns that address.
  T* Enter(std::shared_ptr<T> object) {
    T* address = object.get();
    std::shared_ptr<T> replaced;  // released outside the lock
    Shard& shard = ShardOf(address);
    {
      std::lock_guard lock(shard.mu);
      auto [it, inserted] = shard.map.try_emplace(Key(address), std::move(object));
      if (!inserted) {
        replaced = std::exchange(it->second, std::move(object));
      }
    }
    return address;
  }

  // Drops the registry's reference. The object's destructor (when this was the last owner)
  // runs outside the registry's lock, so it may itself use any registry.
  void Release(const void* address) {
    std::shared_ptr<T> released;
    Shard& shard = ShardOf(address);
    {
      std::lock_guard lock(shard.mu);
      auto it = shard.map.find(Key(address));
      if (it == shard.map.end()) return;
      released = std::move(it->second);
      shard.map.erase(it);
    }
  }

  // A new owning reference to the registered object, or null.
  std::shared_ptr<T> Find(const void* address) const {
    const Shard& shard = ShardOf(address);
    std::lock_guard lock(shard.mu);
    auto it = shard.map.find(Key(address));
    return it == shard.map.end() ? nullptr : it->second;
  }

  std::size_t Size() const {
    std::size_t n = 0;
    for (const Shard& shard : shards_) {
      std::lock_guard lock(shard.mu);
      n += shard.map.size();
    }
    return n;
  }

 private:
  // Entries are spread over shards by address so that threads entering and releasing
  // different handles rarely meet on one lock.
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::mutex mu;
    std::unordered_map<std::uintptr_t, std::shared_ptr<T>> map;
  };

  static std::uintptr_t Key(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address);
  }
  // Objects are at least 16-byte aligned: the low bits carry nothing.
  static std::size_t ShardIndex(const void* address) { return (Key(address) >> 4) % kShards; }
  Shard& ShardOf(const void* address) { return shards_[ShardIndex(address)]; }
  const Shard& ShardOf(const void* address) const { return shards_[ShardIndex(address)]; }

  std::array<Shard, kShards> shards_;
};

// The registry of objects of type T. Never destroyed: handles the application still holds
// at exit stay valid for threads that outlive the static destructors.
template <class T>
Registry<T>& RefMap() {
  static Registry<T>* const registry = new Registry<T>();
  return *registry;
}

}  // namespace voxil::c_sdk

#endif  // VOXIL_C_SDK_REGISTRY_H_
