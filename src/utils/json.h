// The one JSON codec of the library. Records declare their members once:
//
//   struct Device {
//     std::string DeviceId;
//     std::string Name;
//     static constexpr auto kJsonFields = std::tuple{
//         json::Field("DeviceId", "device_id", &Device::DeviceId, json::kNeverSent),
//         json::Field("Name", "name", &Device::Name, json::kOptional)};
//   };
//
// and EncodeJson / EncodeCanonicalJson / DecodeJson do the rest.
//
// Writing: members in declaration order (canonical form: sorted by JSON key in byte order);
// kOptional members are left out when empty; kNeverSent members are never written; a key of
// "" means the member is written and read under the field name. Maps come out with their keys
// in ascending byte order. A plain vector is written [] when empty; std::optional<vector>
// nullopt and a null shared_ptr are written null (or left out under kOptional).
//
// Reading: each member is matched to a field by its key, an exact match first, otherwise one
// that differs only in ASCII letter case (an exact match wins whatever the order; among
// equals the last one wins, but every member that matches a field must have a type the field
// can read); unknown members are ignored; a missing or null member leaves its
// field as it was (so empty in a fresh record); null reads as nullopt / nullptr / an empty
// vector or map for those types. A value of the wrong JSON type, an integer written with a
// fraction or exponent or out of the field's range, or a time that is not RFC 3339 fails the
// whole document. No exception leaves the codec.
#ifndef VOXIL_UTILS_JSON_H_
#define VOXIL_UTILS_JSON_H_

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/json_time.h"
#include "utils/json_value.h"
#include "utils/json_writer.h"
#include "utils/result.h"

namespace voxil::json {

inline constexpr unsigned kOptional = 1;  // left out of written JSON when empty
inline constexpr unsigned kNeverSent =
    2;  // never written (ids that travel only in the path); still read

template <class T, class M>
struct FieldInfo {
  using Record = T;
  using Member = M;
  std::string_view name;
  std::string_view key;  // never empty: the field name when the record gave ""
  M T::*member;
  unsigned flags;
};

template <class T, class M>
constexpr auto Field(std::string_view name, std::string_view key, M T::*member,
                     unsigned flags = 0) {
  return FieldInfo<T, M>{name, key.empty() ? name : key, member, flags};
}

// Specialise for leaf types:
//   static void Write(Writer& w, const T& v);
//   static Result<void> Read(const Value& v, T& out);   // an error fails the whole document
//   static bool IsEmpty(const T& v);                     // optional: what kOptional leaves out
// Read is called for null too; leaf codecs usually leave `out` unchanged then.
template <class T, class Enable = void>
struct JsonCodec;

// The error of a value of the wrong JSON type.
Error TypeError(std::string_view expected, const Value& found);
// The error of a member that failed to read; errors of our own get the member's name.
Error MemberError(std::string_view key, const Error& inner);

namespace internal {

template <class T, class = void>
struct HasFields : std::false_type {};
template <class T>
struct HasFields<T, std::void_t<decltype(T::kJsonFields)>> : std::true_type {};

template <class T, class = void>
struct HasIsEmpty : std::false_type {};
template <class T>
struct HasIsEmpty<T, std::void_t<decltype(JsonCodec<T>::IsEmpty(std::declval<const T&>()))>>
    : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class M>
bool IsEmptyValue(const M& v) {
  if constexpr (HasIsEmpty<M>::value) {
    return JsonCodec<M>::IsEmpty(v);
  } else if constexpr (std::is_same_v<M, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<M>) {
    return v == M{};
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>) {
    return v.empty();
  } else if constexpr (std::is_same_v<M, Time>) {
    return v == Time{};
  } else if constexpr (IsOptional<M>::value || IsSharedPtr<M>::value) {
    return !v;
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;  // records are never empty
  }
}

template <class T>
constexpr size_t FieldCount() {
  return std::tuple_size_v<std::decay_t<decltype(T::kJsonFields)>>;
}

template <class T, size_t I>
void WriteField(Writer& w, const T& rec) {
  constexpr auto& f = std::get<I>(T::kJsonFields);
  using M = typename std::decay_t<decltype(f)>::Member;
  if (f.flags & kNeverSent) return;
  const M& v = rec.*(f.member);
  if ((f.flags & kOptional) && IsEmptyValue(v)) return;
  w.Key(f.key);
  JsonCodec<M>::Write(w, v);
}

// Reads `v` into field I of `rec`, or, when `scratch`, into a throw-away value: a member that
// lost to another for the same field must still have the right type.
template <class T, size_t I>
Result<void> ReadField(const Value& v, T& rec, bool scratch) {
  constexpr auto& f = std::get<I>(T::kJsonFields);
  using M = typename std::decay_t<decltype(f)>::Member;
  Result<void> r;
  if (scratch) {
    M tmp{};
    r = JsonCodec<M>::Read(v, tmp);
  } else {
    r = JsonCodec<M>::Read(v, rec.*(f.member));
  }
  if (!r.ok()) return MemberError(f.key, r.error());
  return Ok();
}

template <class T, size_t... I>
void WriteRecord(Writer& w, const T& rec, std::index_sequence<I...>) {
  w.BeginObject();
  if (!w.canonical()) {
    (WriteField<T, I>(w, rec), ...);
  } else {
    using Fn = void (*)(Writer&, const T&);
    static constexpr std::array<Fn, sizeof...(I)> kWriters{&WriteField<T, I>...};
    // The order of the keys, computed once per record type.
    static const std::array<size_t, sizeof...(I)> kSorted = [] {
      std::array<std::string_view, sizeof...(I)> keys{std::get<I>(T::kJsonFields).key...};
      std::array<size_t, sizeof...(I)> order{I...};
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
      return order;
    }();
    for (size_t i : kSorted) kWriters[i](w, rec);
  }
  w.EndObject();
}

template <class T, size_t... I>
Result<void> ReadRecord(const Value& v, T& rec, std::index_sequence<I...>) {
  constexpr size_t n = sizeof...(I);
  static constexpr std::array<std::string_view, n> kKeys{std::get<I>(T::kJsonFields).key...};
  using Fn = Result<void> (*)(const Value&, T&, bool);
  static constexpr std::array<Fn, n> kReaders{&ReadField<T, I>...};
  // The field each member matches (n: none), and for each field the member that wins it:
  // the last exact match, else the last match in another letter case.
  std::vector<size_t> target(v.Size(), n);
  std::array<size_t, n> winner;
  winner.fill(SIZE_MAX);
  std::array<bool, n> exact{};
  for (size_t m = 0; m < v.Size(); ++m) {
    std::string_view key = v.KeyAt(m);
    for (size_t f = 0; f < n; ++f) {
      if (kKeys[f] == key) {
        target[m] = f;
        winner[f] = m;
        exact[f] = true;
        break;
      }
    }
    if (target[m] < n) continue;
    for (size_t f = 0; f < n; ++f) {
      if (EqualFoldAscii(kKeys[f], key)) {
        target[m] = f;
        if (!exact[f]) winner[f] = m;
        break;
      }
    }
  }
  for (size_t m = 0; m < v.Size(); ++m) {
    size_t f = target[m];
    if (f == n) continue;
    VOXIL_TRY(kReaders[f](v[m], rec, winner[f] != m));
  }
  return Ok();
}

}  // namespace internal

// ---- built-in codecs ----

template <>
struct JsonCodec<std::string> {
  static void Write(Writer& w, const std::string& v) { w.String(v); }
  static Result<void> Read(const Value& v, std::string& out);
};

// Read gives a view into the Document (or its parsed text): valid only while both live.
template <>
struct JsonCodec<std::string_view> {
  static void Write(Writer& w, std::string_view v) { w.String(v); }
  static Result<void> Read(const Value& v, std::string_view& out);
};

template <>
struct JsonCodec<bool> {
  static void Write(Writer& w, bool v) { w.Bool(v); }
  static Result<void> Read(const Value& v, bool& out);
};

Result<int64_t> ReadInt(const Value& v, int64_t min, int64_t max);
Result<uint64_t> ReadUint(const Value& v, uint64_t max);

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
  }
  static Result<void> Read(const Value& v, T& out) {
    if (v.IsNull()) return Ok();
    if constexpr (std::is_signed_v<T>) {
      VOXIL_ASSIGN_OR_RETURN(
          int64_t x, ReadInt(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
      out = static_cast<T>(x);
    } else {
      VOXIL_ASSIGN_OR_RETURN(uint64_t x, ReadUint(v, std::numeric_limits<T>::max()));
      out = static_cast<T>(x);
    }
    return Ok();
  }
};

template <>
struct JsonCodec<double> {
  static void Write(Writer& w, double v) { w.Double(v); }
  static Result<void> Read(const Value& v, double& out);
};

template <>
struct JsonCodec<Time> {
  static void Write(Writer& w, Time v) { w.Time(v); }
  static Result<void> Read(const Value& v, Time& out);
};

template <class T>
struct JsonCodec<T, std::enable_if_t<internal::HasFields<T>::value>> {
  static void Write(Writer& w, const T& v) {
    internal::WriteRecord(w, v, std::make_index_sequence<internal::FieldCount<T>()>{});
  }
  static Result<void> Read(const Value& v, T& out) {
    if (v.IsNull()) return Ok();
    if (!v.IsObject()) return TypeError("object", v);
    return internal::ReadRecord(v, out, std::make_index_sequence<internal::FieldCount<T>()>{});
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static void Write(Writer& w, const std::vector<T>& v) {
    w.BeginArray();
    for (const T& e : v) JsonCodec<T>::Write(w, e);
    w.EndArray();
  }
  static Result<void> Read(const Value& v, std::vector<T>& out) {
    if (v.IsNull()) {
      out.clear();
      return Ok();
    }
    if (!v.IsArray()) return TypeError("array", v);
    std::vector<T> items(v.Size());
    for (size_t i = 0; i < v.Size(); ++i) VOXIL_TRY(JsonCodec<T>::Read(v[i], items[i]));
    out = std::move(items);
    return Ok();
  }
};

template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static void Write(Writer& w, const std::map<std::string, T>& v) {
    w.BeginObject();  // std::map orders std::string keys by unsigned bytes
    for (const auto& [k, e] : v) {
      w.Key(k);
      JsonCodec<T>::Write(w, e);
    }
    w.EndObject();
  }
  static Result<void> Read(const Value& v, std::map<std::string, T>& out) {
    if (v.IsNull()) {
      out.clear();
      return Ok();
    }
    if (!v.IsObject()) return TypeError("object", v);
    std::map<std::string, T> items;
    for (size_t i = 0; i < v.Size(); ++i) {
      T e{};
      auto r = JsonCodec<T>::Read(v[i], e);
      if (!r.ok()) return MemberError(v.KeyAt(i), r.error());
      items.insert_or_assign(std::string(v.KeyAt(i)), std::move(e));
    }
    out = std::move(items);
    return Ok();
  }
};

template <class T>
struct JsonCodec<std::optional<T>> {
  static void Write(Writer& w, const std::optional<T>& v) {
    if (v) {
      JsonCodec<T>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static Result<void> Read(const Value& v, std::optional<T>& out) {
    if (v.IsNull()) {
      out.reset();
      return Ok();
    }
    T e{};
    VOXIL_TRY(JsonCodec<T>::Read(v, e));
    out = std::move(e);
    return Ok();
  }
};

template <class T>
struct JsonCodec<std::shared_ptr<T>> {
  using Plain = std::remove_const_t<T>;
  static void Write(Writer& w, const std::shared_ptr<T>& v) {
    if (v) {
      JsonCodec<Plain>::Write(w, *v);
    } else {
      w.Null();
    }
  }
  static Result<void> Read(const Value& v, std::shared_ptr<T>& out) {
    if (v.IsNull()) {
      out.reset();
      return Ok();
    }
    auto e = std::make_shared<Plain>();
    VOXIL_TRY(JsonCodec<Plain>::Read(v, *e));
    out = std::move(e);
    return Ok();
  }
};

// ---- entry points ----

// Compact standard form.
template <class T>
std::string EncodeJson(const T& value) {
  std::string out;
  Writer w(out, Mode::kStandard);
  JsonCodec<T>::Write(w, value);
  return out;
}

// Compact standard form appended to `out`. A request body that carries a secret is written
// into a string reserved beforehand for the worst case (kMaxEncodedBytesPerByte per byte of
// text), so that no partly written copy is released on growth, and wiped by its owner.
template <class T>
void EncodeJsonTo(const T& value, std::string& out) {
  Writer w(out, Mode::kStandard);
  JsonCodec<T>::Write(w, value);
}

// The longest encoding of one byte of text in a JSON string: a control character as \u00xx.
inline constexpr size_t kMaxEncodedBytesPerByte = 6;

// Canonical form for hashing: keys sorted, no HTML escaping.
template <class T>
std::string EncodeCanonicalJson(const T& value) {
  std::string out;
  Writer w(out, Mode::kCanonical);
  JsonCodec<T>::Write(w, value);
  return out;
}

// Reads an already parsed node into `out`; on failure `out` may be partly changed.
template <class T>
Result<void> DecodeValue(const Value& v, T& out) {
  return JsonCodec<T>::Read(v, out);
}

template <class T>
Result<T> DecodeJson(std::string_view text) {
  VOXIL_ASSIGN_OR_RETURN(Document doc, Document::Parse(text));
  T out{};
  VOXIL_TRY(JsonCodec<T>::Read(doc.root(), out));
  return out;
}

// Decodes over a copy of `out`: members absent from the text keep the values `out` had.
// `out` is changed only on success.
template <class T>
Result<void> DecodeJsonInto(std::string_view text, T& out) {
  VOXIL_ASSIGN_OR_RETURN(Document doc, Document::Parse(text));
  T copy = out;
  VOXIL_TRY(JsonCodec<T>::Read(doc.root(), copy));
  out = std::move(copy);
  return Ok();
}

}  // namespace voxil::json

#endif  // VOXIL_UTILS_JSON_H_
