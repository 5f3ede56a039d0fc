#include "fakes/controller/controller_test_support.hpp"

#include <cstdlib>
#include <iostream>

#include "lib/zelphard_http.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"
#include "platform/log/logging.hpp"

namespace corvane::fakes {

StdoutCapture::StdoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
StdoutCapture::~StdoutCapture() { std::cout.rdbuf(saved_); }

LogCapture::LogCapture() : handler_(std::make_shared<log::RecordingHandler>()) {
  log::Logger& root = log::getLogger("corvane");
  savedLevel_ = root.level();
  root.setLevel(log::DEBUG);
  root.addHandler(handler_);
}

LogCapture::~LogCapture() {
  log::Logger& root = log::getLogger("corvane");
  root.removeHandler(handler_);
  root.setLevel(savedLevel_);
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (const auto& e : handler_->entries())
    out.push_back(e.record.levelname + ":" + e.record.message);
  return out;
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& l : lines()) out += l + "\n";
  return out;
}

ControllerTestBase::ControllerTestBase() {
  resetProcessState();
  time_ = FakeTime::install(FakeTime::at("2026-12-17T03:04:05Z"));
  // mkdtemp() replaces the X characters in place, so the string must be writable and holds the
  // folder's path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-ctl-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  logs_ = std::make_unique<LogCapture>();
  out_ = std::make_unique<StdoutCapture>();
}

ControllerTestBase::~ControllerTestBase() {
  out_.reset();
  logs_.reset();
  resetProcessState();
  // With an error_code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

StandInBase::StandInBase() {
  controller_ = std::make_unique<FakeController>(tempDir());
  lib::setControllerTransport(http::makeCurlTransport({controller_->caFile()}));
}

bool holdsNone(const std::string& haystack, const std::vector<std::string>& secrets) {
  // find("") matches at 0, so without the check an empty secret would count as found.
  for (const auto& s : secrets)
    if (!s.empty() && haystack.find(s) != std::string::npos) return false;
  return true;
}

}  // namespace corvane::fakes
