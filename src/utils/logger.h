// The library's levelled, structured console logger: one per SDK instance and per plugin
// client. A line reads
//   "<Mon> <dd> <hh:mm:ss>.000 <LVL> <message> key=value key=value\n"
// in local time (the day right-aligned in two characters; the clock has whole-second
// precision, so the milliseconds always read 000), with the fields sorted by key (ties keep
// the order they were added in, a child's fields after its parent's, per-call fields last).
// An empty message is left out together with its separating space.
// Colour (ANSI SGR) is on unless `noColor`: the time dark grey (90), the level code
// magenta (TRC), yellow (DBG), green (INF), red (WRN) or bold red (ERR FTL PNC), and each
// field's key with its "=" cyan (36); each coloured span ends with a reset (0).
//
// A field value is written bare unless it is empty or holds a space, a '"' or a control byte
// (below 0x20, or 0x7f); such a value is written between double quotes, with '"' and '\\'
// escaped by a backslash and control bytes escaped as \n, \r, \t or \u00XX. Keys and the
// message are written as given, except that their control bytes are escaped the same way,
// so that one call always makes exactly one line.
//
// Levels: a line at level L is written when the logger's threshold is at most L. kNoLevel
// (6) lines carry no level code and are written at every threshold up to 6; a threshold of
// kDisabled (7) writes nothing; kDisabled itself is never a line's level (such a call writes
// nothing). A threshold outside -1..7 is clamped into that range.
//
// Secrets (keys, passwords, tokens, session ids) must never be handed to a logger: it writes
// whatever it is given.
#ifndef VOXIL_UTILS_LOGGER_H_
#define VOXIL_UTILS_LOGGER_H_

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxil {

enum class LogLevel : int {
  kTrace = -1,
  kDebug = 0,
  kInfo = 1,
  kWarn = 2,
  kError = 3,
  kFatal = 4,
  kPanic = 5,
  kNoLevel = 6,
  kDisabled = 7
};

// An immutable value, cheap to copy (its fields are shared), safe on any number of threads.
// The writer is called with one whole line per call; when several threads log at once the
// writer must tolerate concurrent calls (the default one does, through one write per line).
class Logger {
 public:
  using Writer = std::function<void(std::string_view line)>;  // one whole line, ending in "\n"
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  struct Options {
    LogLevel level = LogLevel::kInfo;
    bool noColor = false;
    Writer writer;  // empty: standard output
    Clock clock;    // empty: system clock
  };

  explicit Logger(Options options);

  // A child logger with one more field; this logger is not changed.
  Logger With(std::string key, std::string value) const;

  // Whether a line at `level` would be written.
  bool Enabled(LogLevel level) const;

  void Log(LogLevel level, std::string_view message,
           std::initializer_list<std::pair<std::string_view, std::string_view>> fields = {}) const;
  void Trace(std::string_view m) const;
  void Debug(std::string_view m) const;
  void Info(std::string_view m) const;
  void Warn(std::string_view m) const;
  void Error(std::string_view m) const;

 private:
  struct Shared;
  std::shared_ptr<const Shared> shared_;
  // The fields added through With(), in the order they were added; never changed once made.
  std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> fields_;
};

}  // namespace voxil

#endif  // VOXIL_UTILS_LOGGER_H_
