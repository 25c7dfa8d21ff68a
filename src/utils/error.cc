#include "utils/error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "utils/known_errors.h"

namespace voxil {

struct Error::Core {
  std::variant<VoxilError, APIError, PlainError> kind;
  std::string text;  // rendered once: errors are rendered far more often than made
};

struct Error::Frame {
  SourceLocation where;
  std::shared_ptr<const Frame> inner;
};

namespace {

[[noreturn]] void Die(std::string_view message) {
  // The process ends here whatever these answer.
  (void)std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  (void)std::fflush(stderr);
  std::abort();
}

// Appends `label` and `value` unless the value is empty, cutting a value longer than
// kMaxRenderedPartBytes there and stating its whole length.
void part(std::string& out, std::string_view label, std::string_view value) {
  if (value.empty()) return;
  out += label;
  if (value.size() <= kMaxRenderedPartBytes) {
    out += value;
    return;
  }
  // Cut before a UTF-8 continuation byte at the cut, so that the text stays well formed
  // wherever the value was.
  auto continues = [value](size_t at) {
    return (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80;
  };
  size_t shown = kMaxRenderedPartBytes;
  while (shown > kMaxRenderedPartBytes - 3 && continues(shown)) --shown;
  if (continues(shown)) shown = kMaxRenderedPartBytes;  // no UTF-8 here: cut at the bound
  out += value.substr(0, shown);
  out += "... [cut: " + std::to_string(value.size()) + " bytes in all]";
}

}  // namespace

std::string VoxilError::Error() const {
  if (Details.empty()) return errorName;
  return errorName + " : " + Details;
}

std::string APIError::Error() const {
  std::string out = "API Error: status: " + std::to_string(Status);
  part(out, "; code: ", Code);
  part(out, "; id: ", Id);
  part(out, "; details: ", Details);
  part(out, "; raw: ", Raw);
  return out;
}

Error::Error(VoxilError e) {
  std::string text = e.Error();
  core_ = std::make_shared<const Core>(Core{std::move(e), std::move(text)});
}

Error::Error(APIError e) {
  std::string text = e.Error();
  core_ = std::make_shared<const Core>(Core{std::move(e), std::move(text)});
}

Error Error::Plain(std::string message) {
  std::string text = message;
  return Error(std::make_shared<const Core>(Core{PlainError{std::move(message), false}, text}));
}

Error Error::Code(std::string message) {
  std::string text = message;
  return Error(std::make_shared<const Core>(Core{PlainError{std::move(message), true}, text}));
}

const Error::Core& Error::core() const {
  if (!core_) Die("voxil: an error value was used before the library's start-up built it");
  return *core_;
}

const std::string& Error::Text() const { return core().text; }

bool Error::Is(const Error& target) const {
  const Core& mine = core();
  const Core& theirs = target.core();
  if (&mine == &theirs) return true;
  if (const auto* v = std::get_if<VoxilError>(&mine.kind)) {
    const auto* t = std::get_if<VoxilError>(&theirs.kind);
    return t != nullptr && t->errorName == v->errorName;
  }
  if (const auto* a = std::get_if<APIError>(&mine.kind)) {
    const auto* t = std::get_if<APIError>(&theirs.kind);
    return t != nullptr && t->Status == a->Status && t->Code == a->Code;
  }
  const auto& p = std::get<PlainError>(mine.kind);
  const auto* t = std::get_if<PlainError>(&theirs.kind);
  return t != nullptr && p.matchByMessage && t->matchByMessage && p.message == t->message;
}

Error Error::AddDetails(std::string details) const {
  const auto* v = std::get_if<VoxilError>(&core().kind);
  if (v == nullptr) Die("voxil: details can only be added to a VoxilError");
  if (!v->Details.empty()) Die("Cannot re-add details to an error");
  Error out(VoxilError{v->errorName, std::move(details)});
  out.frames_ = frames_;
  return out;
}

Error Error::Wrap(SourceLocation where) const {
  Error out = *this;
  out.frames_ = std::make_shared<const Frame>(Frame{where, frames_});
  return out;
}

const VoxilError* Error::AsVoxilError() const { return std::get_if<VoxilError>(&core().kind); }

const APIError* Error::AsAPIError() const { return std::get_if<APIError>(&core().kind); }

std::vector<SourceLocation> Error::Frames() const {
  std::vector<SourceLocation> out;
  for (const Frame* f = frames_.get(); f != nullptr; f = f->inner.get()) out.push_back(f->where);
  std::reverse(out.begin(), out.end());
  return out;
}

Error NewVoxilError(std::string_view name) {
  auto* known = utils::knownErrors;
  if (known == nullptr)
    Die("voxil: an error was registered before the start-up created the registry");
  if (known->Has(std::string(name))) Die("Duplicate error: " + std::string(name));
  known->Add(std::string(name));
  utils::knownErrorsInOrder->emplace_back(name);
  return Error(VoxilError{std::string(name), ""});
}

}  // namespace voxil
