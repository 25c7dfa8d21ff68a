#include "api_helper/redact.h"

#include <array>
#include <nlohmann/json.hpp>

namespace voxil::api_helper {
namespace {

using Json = nlohmann::ordered_json;

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void Redact(Json& node) {
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (IsSecretMemberName(key)) {
        value = std::string(kRedacted);
      } else {
        Redact(value);
      }
    }
  } else if (node.is_array()) {
    for (auto& element : node) Redact(element);
  }
}

std::string NotJson(size_t n) { return "[non-JSON body, " + std::to_string(n) + " bytes]"; }

}  // namespace

bool IsSecretMemberName(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 12> kSecretParts = {
      "secret",    "password", "passwd", "token",   "jwt",      "chall",
      "signature", "priv",     "salt",   "session", "data_b64", "csrf"};
  for (std::string_view part : kSecretParts) {
    if (Contains(lower, part)) return true;
  }
  if (lower == "new_id") return true;
  if (Contains(lower, "key")) {
    bool publicOrReference =
        Contains(lower, "pub") || EndsWith(lower, "_id") || EndsWith(lower, "_hash");
    return !publicOrReference;
  }
  return false;
}

std::string RedactBodyForLog(std::string_view body) {
  if (body.empty()) return {};
  // The parser reports a failure as a discarded value (no exception); dump() could still
  // throw on a bad UTF-8 sequence, which the replace handler rules out. Anything thrown all
  // the same is reported as a body that could not be shown.
  try {
    Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return NotJson(body.size());
    Redact(doc);
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    return NotJson(body.size());
  }
}

}  // namespace voxil::api_helper
