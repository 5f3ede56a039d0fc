#pragma once
// Formats and handlers of the logger tree.
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/log/logging.hpp"

namespace corvane::log {

// A format with the placeholders %(asctime)s ("YYYY-MM-DD HH:MM:SS,mmm",
// local time), %(name)s, %(levelname)s, %(levelno)s / %(levelno)d and
// %(message)s; "%%" is a percent sign. Any other placeholder is refused with
// corvane::ValueError when the format is made.
class Formatter {
 public:
  explicit Formatter(std::string fmt = "%(message)s");
  std::string format(const LogRecord& record) const;
  const std::string& fmt() const { return fmt_; }

 private:
  struct Piece {
    bool field;
    std::string text;  // literal text, or the field's name
  };
  std::string fmt_;
  std::vector<Piece> pieces_;
};

// Base of every handler: its own level (records below it are not passed to
// emit) and an optional format (the bare message without one).
class Handler {
 public:
  explicit Handler(int level = NOTSET) : level_(level) {}
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  int level() const { return level_; }
  void setLevel(int level) { level_ = level; }
  void setFormatter(std::shared_ptr<const Formatter> f) { formatter_ = std::move(f); }
  std::string format(const LogRecord& record) const;

  // Calls emit under the handler's lock.
  void handle(const LogRecord& record);
  // Releases what the handler holds (an open file); called when a new
  // configuration replaces the handler.
  virtual void close() {}

 protected:
  virtual void emit(const LogRecord& record) = 0;

 private:
  int level_;
  std::shared_ptr<const Formatter> formatter_;
  std::mutex lock_;
};

using Json = nlohmann::ordered_json;

// A handler class of the logger configuration (dict_config.hpp): makes a
// handler from the keys of its entry other than "class", "formatter" and
// "level". Throws to refuse the entry.
using HandlerFactory = std::function<std::shared_ptr<Handler>(const Json& settings)>;

// The standard error stream, or what a test put in its place.
std::ostream& errorStream();
// Sends what would go to the standard error stream to `s` instead
// (nullptr: back to the real one). A test aid.
void setErrorStream(std::ostream* s);

// Writes each record, then a line feed, to the standard error stream as it
// is when the record comes, and flushes.
class StreamHandler : public Handler {
 public:
  using Handler::Handler;

 protected:
  void emit(const LogRecord& record) override;
};

// Writes each record and a line feed to a file opened when the handler is
// made, in mode "a" (append) or "w" (truncate), flushing after each record.
// Throws corvane::Error naming the file when it cannot be opened. A record
// that cannot be written is dropped; the first such failure is reported on
// the standard error stream.
class FileHandler : public Handler {
 public:
  FileHandler(std::string filename, const std::string& mode = "a");
  ~FileHandler() override;
  void close() override;
  const std::string& filename() const { return filename_; }

 protected:
  void emit(const LogRecord& record) override;

 private:
  std::string filename_;
  std::FILE* file_ = nullptr;
  bool writeFailed_ = false;
};

// Keeps every record it gets, with its formatted text. A test aid.
class RecordingHandler : public Handler {
 public:
  struct Entry {
    LogRecord record;
    std::string text;
  };
  using Handler::Handler;
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> texts() const;
  void clear() { entries_.clear(); }

 protected:
  void emit(const LogRecord& record) override;

 private:
  std::vector<Entry> entries_;
};

}  // namespace corvane::log
