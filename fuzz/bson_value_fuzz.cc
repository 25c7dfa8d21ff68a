// A private key's BSON string value. The first byte is the element type, the rest the value
// bytes: a key that reads back writes a value that reads to the same key.
#include <cstddef>
#include <cstdint>

#include "asymkey/private_key.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  if (size == 0) return 0;
  namespace asymkey = voxil::asymkey;
  auto key = asymkey::UnmarshalBSONValue(data[0], voxil::ByteView(data + 1, size - 1));
  if (!key.ok()) return 0;
  VOXIL_FUZZ_CHECK(data[0] == asymkey::kBSONTypeString);
  const asymkey::BSONValue value = (*key)->MarshalBSONValue();
  VOXIL_FUZZ_CHECK(value.type == asymkey::kBSONTypeString);
  auto again = asymkey::UnmarshalBSONValue(value.type, value.bytes);
  VOXIL_FUZZ_CHECK(again.ok() && (*again)->Encode() == (*key)->Encode());
  return 0;
}
