#ifndef VOXIL_UTILS_BYTES_H_
#define VOXIL_UTILS_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace voxil {

// Overwrites memory in a way the compiler cannot elide (OPENSSL_cleanse).
void WipeMemory(void* p, std::size_t n) noexcept;

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// An allocator that wipes memory before giving it back, for buffers that hold secrets
// (key encodings, clear key material). Every buffer a vector frees, on growth too, is wiped.
template <class T>
struct CleansingAllocator {
  using value_type = T;
  CleansingAllocator() = default;
  template <class U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeMemory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CleansingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes that hold a secret; wiped when released.
using SecureBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace voxil

#endif  // VOXIL_UTILS_BYTES_H_
