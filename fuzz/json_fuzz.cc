// The JSON reader on a record with every kind of member: what decodes encodes to a text that
// is valid JSON and decodes back to the same record, and writing is stable from then on.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "utils/json.h"

namespace {

namespace json = voxil::json;

struct Inner {
  std::string Name;
  int64_t Count = 0;
  bool Flag = false;
  std::vector<std::string> Tags;

  bool operator==(const Inner&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Name", "name", &Inner::Name, json::kOptional),
      json::Field("Count", "count", &Inner::Count),
      json::Field("Flag", "flag", &Inner::Flag, json::kOptional),
      json::Field("Tags", "tags", &Inner::Tags),
  };
};

struct Record {
  std::string Id;
  std::string Text;
  int64_t Big = 0;
  uint32_t Small = 0;
  int8_t Tiny = 0;
  bool On = false;
  double Ratio = 0;
  json::Time When{};
  Inner Nested;
  std::optional<Inner> MaybeNested;
  std::optional<std::vector<int64_t>> List;
  std::optional<std::string> Note;
  std::map<std::string, std::string> Labels;
  std::map<std::string, Inner> Children;
  std::vector<Inner> Items;
  std::string Secret;  // read, never written

  bool operator==(const Record&) const = default;

  static constexpr auto kJsonFields = std::tuple{
      json::Field("Id", "id", &Record::Id, json::kOptional),
      json::Field("Text", "", &Record::Text),
      json::Field("Big", "big", &Record::Big),
      json::Field("Small", "small", &Record::Small, json::kOptional),
      json::Field("Tiny", "tiny", &Record::Tiny),
      json::Field("On", "on", &Record::On),
      json::Field("Ratio", "ratio", &Record::Ratio, json::kOptional),
      json::Field("When", "when", &Record::When, json::kOptional),
      json::Field("Nested", "nested", &Record::Nested),
      json::Field("MaybeNested", "maybe_nested", &Record::MaybeNested, json::kOptional),
      json::Field("List", "list", &Record::List, json::kOptional),
      json::Field("Note", "note", &Record::Note),
      json::Field("Labels", "labels", &Record::Labels),
      json::Field("Children", "children", &Record::Children, json::kOptional),
      json::Field("Items", "items", &Record::Items),
      json::Field("Secret", "secret", &Record::Secret, json::kNeverSent),
  };
};

bool IsJson(const std::string& text) {
  return !nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false).is_discarded();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  voxil::fuzz::Init();
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // Decoding over a filled record changes it only on success.
  Record before;
  before.Text = "kept";
  before.Items.resize(1);
  Record into = before;
  auto intoResult = json::DecodeJsonInto(in, into);
  if (!intoResult.ok()) VOXIL_FUZZ_CHECK(into == before);

  auto first = json::DecodeJson<Record>(in);
  VOXIL_FUZZ_CHECK(first.ok() == intoResult.ok());
  if (!first.ok()) return 0;
  Record r1 = *first;
  r1.Secret.clear();  // never written, so it cannot come back

  const std::string t1 = json::EncodeJson(r1);
  VOXIL_FUZZ_CHECK(IsJson(t1));
  auto second = json::DecodeJson<Record>(t1);
  VOXIL_FUZZ_CHECK(second.ok());
  VOXIL_FUZZ_CHECK(json::EncodeJson(*second) == t1);
  // Bytes that are not UTF-8 come out as U+FFFD, so only well-formed text comes back as it was.
  const bool lossless = t1.find("\xEF\xBF\xBD") == std::string::npos;
  if (lossless) VOXIL_FUZZ_CHECK(*second == r1);

  const std::string canonical = json::EncodeCanonicalJson(r1);
  VOXIL_FUZZ_CHECK(IsJson(canonical));
  auto third = json::DecodeJson<Record>(canonical);
  VOXIL_FUZZ_CHECK(third.ok());
  VOXIL_FUZZ_CHECK(json::EncodeCanonicalJson(*third) == canonical);
  VOXIL_FUZZ_CHECK(json::EncodeJson(*third) == t1);
  return 0;
}
