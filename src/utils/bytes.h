#ifndef VOXIL_UTILS_BYTES_H_
#define VOXIL_UTILS_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// A text that holds a secret (a password's normalised form, a derived secret): every buffer it
// releases, on growth too, is wiped, and so is its inline short-text buffer, so a short secret
// does not outlive it inside a heap object either. That buffer stays in the object when a heap
// buffer takes over (the value grows, or a long value is assigned), with part of the short
// secret still in it: assignment and destruction wipe it as well as the heap buffer.
class SecretString
    : public std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>> {
  using Base = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

 public:
  using Base::Base;
  explicit SecretString(std::string_view s) : Base(s.data(), s.size()) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      WipeAll();
      Base::operator=(other);
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      WipeAll();
      Base::operator=(std::move(other));
    }
    return *this;
  }
  ~SecretString() { WipeAll(); }

  std::string_view view() const { return {data(), size()}; }
  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

 private:
  // Wipes the buffer in use, then gives back a heap buffer (the allocator wipes it) so that
  // the inline buffer is in use again, and wipes that too. Leaves the value empty.
  void WipeAll() noexcept {
    WipeMemory(data(), capacity());
    clear();
    shrink_to_fit();
    WipeMemory(data(), capacity());
  }
};

// Wipes the whole buffer of `s` (up to its capacity, so also what a shorter value left
// behind) and leaves it empty. For plain strings that held a secret on their way through.
void WipeString(std::string& s) noexcept;

// Runs `f` when the scope ends, on every path out of it (an early error return included).
template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() { f_(); }

 private:
  F f_;
};

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace voxil

#endif  // VOXIL_UTILS_BYTES_H_
