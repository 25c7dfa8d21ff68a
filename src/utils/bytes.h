#ifndef VOXIL_UTILS_BYTES_H_
#define VOXIL_UTILS_BYTES_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace voxil {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace voxil

#endif  // VOXIL_UTILS_BYTES_H_
