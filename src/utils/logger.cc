/*
 * Formats structured log lines and hands each one whole to a writer. A line is a local timestamp,
 * a level code, the message, and key=value fields merged from the Logger and the call, sorted by
 * key. Control bytes are escaped, so a line never spans two. The level, colour switch, writer and
 * clock live in one immutable Shared that every Logger derived through With shares. Each With
 * copies the field list, so a parent never sees its children's fields.
 */
#include "utils/logger.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace voxil {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kGrey = "\x1b[90m";
constexpr std::string_view kCyan = "\x1b[36m";

// Indexed by tm_mon, which runs 0 to 11.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct LevelStyle {
  std::string_view code;
  std::string_view colour;
};

// A level with no entry here gets an empty code, and Log then writes no level column at all.
LevelStyle styleOf(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return {"TRC", "\x1b[35m"};
    case LogLevel::kDebug:
      return {"DBG", "\x1b[33m"};
    case LogLevel::kInfo:
      return {"INF", "\x1b[32m"};
    case LogLevel::kWarn:
      return {"WRN", "\x1b[31m"};
    case LogLevel::kError:
      return {"ERR", "\x1b[1;31m"};
    case LogLevel::kFatal:
      return {"FTL", "\x1b[1;31m"};
    case LogLevel::kPanic:
      return {"PNC", "\x1b[1;31m"};
    default:
      return {"", ""};
  }
}

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char buf[7];
      (void)std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
  }
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Text written as given, but never more than one line.
void appendText(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (isControl(c)) {
      appendEscaped(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Quotes are added only when the value is empty or contains a space, '"' or a control byte. So a b
// becomes "a b", while a backslash alone leaves the value bare; inside quotes '"' and '\' gain a
// reverse solidus.
void appendValue(std::string& out, std::string_view v) {
  bool quote = v.empty() || std::any_of(v.begin(), v.end(), [](char ch) {
                 auto c = static_cast<unsigned char>(ch);
                 return c == ' ' || c == '"' || isControl(c);
               });
  if (!quote) {
    out.append(v);
    return;
  }
  out.push_back('"');
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (isControl(c)) {
      appendEscaped(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// write may accept only part of the buffer, so the loop continues from where it stopped. An EINTR
// retries, and any other error abandons the line.
void writeStdout(std::string_view line) {
  // One write per line where the system allows, so concurrent lines do not interleave.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a log line that cannot be written is dropped; logging never fails
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Keeps a configured level within kTrace..kDisabled whatever integer the options carried.
LogLevel clampLevel(LogLevel level) {
  int n = static_cast<int>(level);
  return static_cast<LogLevel>(
      std::clamp(n, static_cast<int>(LogLevel::kTrace), static_cast<int>(LogLevel::kDisabled)));
}

}  // namespace

// Created once per root Logger and never changed afterwards. Children made by With share it by
// pointer.
struct Logger::Shared {
  LogLevel level;
  bool noColor;
  Writer writer;
  Clock clock;
};

// A missing writer defaults to stdout, and a missing clock defaults to the system clock. The root
// starts with an empty, shared field list.
Logger::Logger(Options options)
    : shared_(std::make_shared<const Shared>(
          Shared{clampLevel(options.level), options.noColor,
                 options.writer ? std::move(options.writer) : Writer(writeStdout),
                 options.clock ? std::move(options.clock)
                               : Clock([] { return std::chrono::system_clock::now(); })})),
      fields_(std::make_shared<const std::vector<std::pair<std::string, std::string>>>()) {}

// The parent's fields are copied, and the child appends to its copy. The parent and any other
// children keep their own lists, and all of them keep sharing the same Shared.
Logger Logger::With(std::string key, std::string value) const {
  auto fields = std::make_shared<std::vector<std::pair<std::string, std::string>>>(*fields_);
  fields->emplace_back(std::move(key), std::move(value));
  Logger child = *this;
  child.fields_ = std::move(fields);
  return child;
}

// A level outside kTrace..kNoLevel is never logged. Otherwise the level must be at or above the
// configured one.
bool Logger::Enabled(LogLevel level) const {
  int n = static_cast<int>(level);
  return n >= static_cast<int>(LogLevel::kTrace) && n <= static_cast<int>(LogLevel::kNoLevel) &&
         n >= static_cast<int>(shared_->level);
}

void Logger::Log(
    LogLevel level, std::string_view message,
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) const {
  if (!Enabled(level)) return;
  const Shared& sh = *shared_;
  bool colour = !sh.noColor;

  std::string line;
  line.reserve(64 + message.size());

  // Local time with whole-second precision.
  time_t t = std::chrono::system_clock::to_time_t(sh.clock());
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) tm = {};
  char stamp[32];
  (void)std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d.000", kMonths[tm.tm_mon % 12],
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (colour) line += kGrey;
  line += stamp;
  if (colour) line += kReset;

  LevelStyle style = styleOf(level);
  if (!style.code.empty()) {
    line.push_back(' ');
    if (colour) line += style.colour;
    line += style.code;
    if (colour) line += kReset;
  }
  if (!message.empty()) {
    line.push_back(' ');
    appendText(line, message);
  }

  // stable_sort orders by key alone and keeps equal keys in insertion order: bound fields before
  // call fields, each in the order given. For example, With("b","1") then a call with a=2 prints
  // a=2 b=1.
  std::vector<std::pair<std::string_view, std::string_view>> all;
  all.reserve(fields_->size() + fields.size());
  for (const auto& f : *fields_) all.emplace_back(f.first, f.second);
  for (const auto& f : fields) all.push_back(f);
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : all) {
    line.push_back(' ');
    if (colour) line += kCyan;
    appendText(line, key);
    line.push_back('=');
    if (colour) line += kReset;
    appendValue(line, value);
  }
  // The newline ends the line, and the writer is called once per line.
  line.push_back('\n');
  sh.writer(line);
}

// These shorthand calls log with no per-call fields.
void Logger::Trace(std::string_view m) const { Log(LogLevel::kTrace, m); }
void Logger::Debug(std::string_view m) const { Log(LogLevel::kDebug, m); }
void Logger::Info(std::string_view m) const { Log(LogLevel::kInfo, m); }
void Logger::Warn(std::string_view m) const { Log(LogLevel::kWarn, m); }
void Logger::Error(std::string_view m) const { Log(LogLevel::kError, m); }

}  // namespace voxil
