// The one-entry tar reader: the entry it finds lies inside the archive, the file it hands over
// is that entry with a safe name, and writing that file again reads back the same.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "encrypt_decrypt_file/tar.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  namespace edf = voxil::encrypt_decrypt_file;
  voxil::ByteView tar(data, size);

  auto entry = edf::ReadTarEntry(tar);
  auto file = edf::UnTarFile(tar);
  if (entry.ok()) {
    VOXIL_FUZZ_CHECK(entry->offset <= size && entry->size <= size - entry->offset);
    VOXIL_FUZZ_CHECK(entry->offset % edf::kTarBlockLen == 0);
  }
  if (!file.ok()) return 0;
  VOXIL_FUZZ_CHECK(entry.ok());
  auto base = edf::SafeBaseName(entry->name);
  VOXIL_FUZZ_CHECK(base.ok() && *base == file->filename);
  VOXIL_FUZZ_CHECK(file->content ==
                   voxil::Bytes(data + entry->offset, data + entry->offset + entry->size));

  auto again = edf::TarFile(voxil::ByteView(file->content), file->filename);
  VOXIL_FUZZ_CHECK(again.ok());
  auto back = edf::UnTarFile(*again);
  VOXIL_FUZZ_CHECK(back.ok() && back->filename == file->filename && back->content == file->content);
  return 0;
}
