/*
 * Formats log records and writes them out. A Formatter splits its format into pieces once, when
 * made, and each record is then assembled from those pieces. A record enters through
 * Handler::handle, which takes the lock and calls the subclass's emit; emit gets its text from
 * Handler::format. The error stream is looked up through one process-wide slot, shared by
 * StreamHandler and by FileHandler's failure report.
 */
#include "platform/log/handlers.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::log {
namespace {

// Returned by reference so that reader and setter share one pointer; null stands for std::cerr.
std::ostream*& errorStreamSlot() {
  static std::ostream* s = nullptr;
  return s;
}

// Only levelno may be written with 'd'; "%(name)d" is refused.
bool knownField(const std::string& name, char conversion) {
  if (name == "levelno") return conversion == 's' || conversion == 'd';
  return conversion == 's' &&
         (name == "asctime" || name == "name" || name == "levelname" || name == "message");
}

}  // namespace

Formatter::Formatter(std::string fmt) : fmt_(std::move(fmt)) {
  std::string literal;
  for (size_t i = 0; i < fmt_.size(); ++i) {
    if (fmt_[i] != '%') {
      literal += fmt_[i];
      continue;
    }
    if (i + 1 < fmt_.size() && fmt_[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    const auto close = fmt_.find(')', i);
    // The bounds tests come before the characters they guard are read, so a format ending in "%"
    // or "%(name)" is refused without reading past its end.
    if (i + 1 >= fmt_.size() || fmt_[i + 1] != '(' || close == std::string::npos ||
        close + 1 >= fmt_.size() || !knownField(fmt_.substr(i + 2, close - i - 2), fmt_[close + 1])) {
      throw ValueError("Invalid format '" + fmt_ + "'");
    }
    if (!literal.empty()) pieces_.push_back({false, std::move(literal)});
    // A moved-from string has no specified content, so it is emptied before reuse.
    literal.clear();
    pieces_.push_back({true, fmt_.substr(i + 2, close - i - 2)});
    // Lands on the conversion character, and the loop's increment steps past it: in "%(name)s!"
    // close is 6, i becomes 7, and scanning resumes at '!'.
    i = close + 1;
  }
  if (!literal.empty()) pieces_.push_back({false, std::move(literal)});
}

std::string Formatter::format(const LogRecord& record) const {
  std::string out;
  for (const auto& p : pieces_) {
    if (!p.field) {
      out += p.text;
    } else if (p.text == "message") {
      out += record.message;
    } else if (p.text == "asctime") {
      out += text::logTimestamp(record.created);
    } else if (p.text == "name") {
      out += record.name;
    } else if (p.text == "levelname") {
      out += record.levelname;
    } else {
      // Only levelno is left, since the constructor admits no other field.
      out += std::to_string(record.levelno);
    }
  }
  return out;
}

std::string Handler::format(const LogRecord& record) const {
  return formatter_ ? formatter_->format(record) : record.message;
}

void Handler::handle(const LogRecord& record) {
  // The mutex is not recursive, so an emit must not pass a record to its own handler.
  std::lock_guard<std::mutex> guard(lock_);
  emit(record);
}

std::ostream& errorStream() {
  auto* s = errorStreamSlot();
  return s != nullptr ? *s : std::cerr;
}

void setErrorStream(std::ostream* s) { errorStreamSlot() = s; }

void StreamHandler::emit(const LogRecord& record) {
  auto& out = errorStream();
  out << format(record) << '\n';
  out.flush();
}

FileHandler::FileHandler(std::string filename, const std::string& mode)
    : filename_(std::move(filename)) {
  // Checked before fopen, so a refused mode neither creates nor truncates a file.
  if (mode != "a" && mode != "w") throw ValueError("unsupported file mode '" + mode + "'");
  file_ = std::fopen(filename_.c_str(), mode.c_str());
  if (file_ == nullptr) {
    throw Error("cannot open log file '" + filename_ + "': " + std::strerror(errno));
  }
}

FileHandler::~FileHandler() { close(); }

void FileHandler::close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    // Makes a second close harmless; the destructor calls it again after a configuration has
    // closed the handler.
    file_ = nullptr;
  }
}

void FileHandler::emit(const LogRecord& record) {
  if (file_ == nullptr) return;  // closed: replaced by a later configuration
  const std::string line = format(record) + '\n';
  // A log line that cannot be written must not stop the run, but the
  // operator hears of it once.
  errno = 0;
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
  // fflush stands first so that it runs even after a short write. Output is buffered, so a full
  // disk may show only here.
  if ((std::fflush(file_) != 0 || !written) && !writeFailed_) {
    writeFailed_ = true;
    errorStream() << "Logging error: cannot write to log file '" << filename_
                  << "': " << std::strerror(errno) << '\n';
    errorStream().flush();
  }
}

std::vector<std::string> RecordingHandler::texts() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

// The text is fixed on arrival; a formatter set later does not alter it.
void RecordingHandler::emit(const LogRecord& record) { entries_.push_back({record, format(record)}); }

}  // namespace corvane::log
