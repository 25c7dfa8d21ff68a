#include "api_helper/redact.h"

#include <array>
#include <vector>

#include "utils/json_value.h"
#include "utils/json_writer.h"

namespace voxil::api_helper {
namespace {

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string NotJson(size_t n) { return "[non-JSON body, " + std::to_string(n) + " bytes]"; }

// Writes `root` back compact with the values of secret members replaced. The walk keeps its
// own stack of open containers instead of recursing, so no depth of input reaches the call
// stack (the reader bounds the depth anyway).
std::string WriteRedacted(const json::Value& root, size_t sizeHint) {
  struct Open {
    const json::Value* container;
    size_t next;
  };
  std::string out;
  out.reserve(sizeHint);
  json::Writer w(out, json::Mode::kStandard);
  std::vector<Open> open;
  auto write = [&](const json::Value& v) {
    switch (v.kind()) {
      case json::Value::Kind::kNull:
        w.Null();
        break;
      case json::Value::Kind::kBool:
        w.Bool(v.Bool());
        break;
      case json::Value::Kind::kNumber:
        w.Raw(v.NumberText());
        break;
      case json::Value::Kind::kString:
        w.String(v.String());
        break;
      case json::Value::Kind::kArray:
        w.BeginArray();
        open.push_back({&v, 0});
        break;
      case json::Value::Kind::kObject:
        w.BeginObject();
        open.push_back({&v, 0});
        break;
    }
  };
  write(root);
  while (!open.empty()) {
    const json::Value& c = *open.back().container;
    size_t i = open.back().next++;
    if (i == c.Size()) {
      if (c.IsArray()) {
        w.EndArray();
      } else {
        w.EndObject();
      }
      open.pop_back();
      continue;
    }
    if (c.IsObject()) {
      w.Key(c.KeyAt(i));
      if (IsSecretMemberName(c.KeyAt(i))) {
        w.String(kRedacted);
        continue;
      }
    }
    write(c[i]);
  }
  return out;
}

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
  // The reader refuses what is not JSON and anything nested too deep: such a body is
  // logged by its size only.
  Result<json::Document> doc = json::Document::Parse(body);
  if (!doc.ok()) return NotJson(body.size());
  return WriteRedacted(doc->root(), body.size());
}

}  // namespace voxil::api_helper
