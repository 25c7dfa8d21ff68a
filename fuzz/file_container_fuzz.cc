// The encrypted file container. The first byte picks what the rest is:
//   even: a container: its header is parsed, and it is opened with the fixed key;
//   odd:  a clear tar archive, sealed under the fixed key behind a valid header for the fixed
//         session, then opened: the result must be what the tar reader alone gives.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "encrypt_decrypt_file/encrypt_decrypt_file.h"
#include "fuzz/fuzz_common.h"
#include "utils/ids.h"

namespace {

namespace edf = voxil::encrypt_decrypt_file;
using voxil::Bytes;
using voxil::ByteView;

// The header of a container for the fixed session, taken from one the library wrote.
const Bytes& FixedHeader() {
  static const Bytes header = [] {
    auto sealed = edf::EncryptFile({}, "x", voxil::fuzz::kSessionId, voxil::fuzz::FixedKey().get());
    if (!sealed.ok()) voxil::fuzz::Fail("EncryptFile of an empty file");
    edf::BytesReader reader(*sealed);
    if (!edf::ParseFileHeader(reader).ok()) voxil::fuzz::Fail("header of a fresh container");
    return Bytes(sealed->begin(),
                 sealed->end() - static_cast<std::ptrdiff_t>(reader.Rest().size()));
  }();
  return header;
}

void OpenContainer(ByteView container) {
  edf::BytesReader reader(container);
  auto id = edf::ParseFileHeader(reader);
  if (id.ok()) {
    VOXIL_FUZZ_CHECK(voxil::utils::IsUUID(*id));
    VOXIL_FUZZ_CHECK(reader.Rest().size() < container.size());
  }
  auto opened = edf::DecryptFile(container, voxil::fuzz::FixedKey().get());
  if (opened.ok()) {
    VOXIL_FUZZ_CHECK(id.ok() && opened->SessionId == *id);
    VOXIL_FUZZ_CHECK(edf::SafeBaseName(opened->Filename).ok());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  if (size == 0) return 0;
  ByteView rest(data + 1, size - 1);

  if ((data[0] & 1) == 0) {
    OpenContainer(rest);
    return 0;
  }

  const auto key = voxil::fuzz::FixedKey();
  Bytes container = FixedHeader();
  auto sealed = key->Encrypt(rest);
  VOXIL_FUZZ_CHECK(sealed.ok());
  container.insert(container.end(), sealed->begin(), sealed->end());

  auto opened = edf::DecryptFile(container, key.get());
  auto plain = edf::UnTarFile(rest);
  VOXIL_FUZZ_CHECK(opened.ok() == plain.ok());
  if (!opened.ok()) return 0;
  VOXIL_FUZZ_CHECK(opened->SessionId == voxil::fuzz::kSessionId);
  VOXIL_FUZZ_CHECK(opened->Filename == plain->filename);
  VOXIL_FUZZ_CHECK(opened->FileContent == plain->content);
  return 0;
}
