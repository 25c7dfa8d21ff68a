#include <charconv>
#include <initializer_list>

#include "utils/json.h"

namespace voxil::json {
namespace {

// The prefix of every error the codec itself makes, so that member names can be added to
// ours without touching errors that leaf codecs of other components return.
constexpr std::string_view kPrefix = "JSON ";

bool IsOurs(const Error& e) {
  return e.AsVoxilError() == nullptr && e.AsAPIError() == nullptr &&
         std::string_view(e.Text()).substr(0, kPrefix.size()) == kPrefix;
}

// Joins pieces by appending (operator+ on short literals trips a false -Wrestrict in GCC 12).
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

Error Plain(std::initializer_list<std::string_view> parts) {
  return Error::Plain(std::string(kPrefix) + Concat(parts));
}

// The digits of an integer literal; refuses fractions and exponents.
Result<std::string_view> IntegerText(const Value& v) {
  if (!v.IsNumber()) return TypeError("integer", v);
  std::string_view t = v.NumberText();
  if (t.find_first_of(".eE") != std::string_view::npos) {
    return Plain({"value: ", t, " is not an integer"});
  }
  return t;
}

}  // namespace

Error TypeError(std::string_view expected, const Value& found) {
  return Plain({"value: expected ", expected, ", found ", found.KindName()});
}

Error MemberError(std::string_view key, const Error& inner) {
  if (!IsOurs(inner)) return inner.Wrap();
  // Our texts read "JSON <path>: <reason>", the path of a bare value being "value".
  std::string_view rest = std::string_view(inner.Text()).substr(kPrefix.size());
  std::string path = Concat({"\"", key.substr(0, 128), "\""});
  if (rest.substr(0, 6) == "value:") {
    rest.remove_prefix(5);
  } else {
    path += '.';
  }
  return Plain({path, rest});
}

Result<void> JsonCodec<std::string>::Read(const Value& v, std::string& out) {
  if (v.IsNull()) return Ok();
  if (!v.IsString()) return TypeError("string", v);
  out.assign(v.String());
  return Ok();
}

Result<void> JsonCodec<std::string_view>::Read(const Value& v, std::string_view& out) {
  if (v.IsNull()) return Ok();
  if (!v.IsString()) return TypeError("string", v);
  out = v.String();
  return Ok();
}

Result<void> JsonCodec<bool>::Read(const Value& v, bool& out) {
  if (v.IsNull()) return Ok();
  if (!v.IsBool()) return TypeError("boolean", v);
  out = v.Bool();
  return Ok();
}

Result<int64_t> ReadInt(const Value& v, int64_t min, int64_t max) {
  VOXIL_ASSIGN_OR_RETURN(std::string_view t, IntegerText(v));
  int64_t x = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || x < min || x > max) {
    return Plain({"value: ", t.substr(0, 64), " is out of range"});
  }
  return x;
}

Result<uint64_t> ReadUint(const Value& v, uint64_t max) {
  VOXIL_ASSIGN_OR_RETURN(std::string_view t, IntegerText(v));
  uint64_t x = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || x > max) {
    return Plain({"value: ", t.substr(0, 64), " is out of range"});
  }
  return x;
}

Result<void> JsonCodec<double>::Read(const Value& v, double& out) {
  if (v.IsNull()) return Ok();
  if (!v.IsNumber()) return TypeError("number", v);
  std::string_view t = v.NumberText();
  double x = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), x);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
    return Plain({"value: ", t.substr(0, 64), " is out of range"});
  }
  out = x;
  return Ok();
}

Result<void> JsonCodec<Time>::Read(const Value& v, Time& out) {
  if (v.IsNull()) return Ok();
  if (!v.IsString()) return TypeError("RFC 3339 time string", v);
  auto t = ParseTime(v.String());
  if (!t.ok()) return Plain({"value: ", t.error().Text()});
  out = *t;
  return Ok();
}

}  // namespace voxil::json
