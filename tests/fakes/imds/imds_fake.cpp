/*
 * Answers instance metadata requests from an HTTP server running on a thread of its own. The
 * handlers and the setters meet in one State object under its mutex, so a test can change the
 * answers while the server runs and the next request sees the change. The token handler records
 * what it issues, and the GET handler checks tokens against that record before it looks at the
 * path. Both log each request they handle for requests().
 */
#include "fakes/imds/imds_fake.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>

namespace corvane::fakes {

struct ImdsFake::State {
  // Guards all the fields below: the handlers run on the server's threads, the setters and
  // requests() on the test's.
  mutable std::mutex mutex;
  nlohmann::ordered_json document = {{"accountId", "123456789012"},
                                     {"architecture", "x86_64"},
                                     {"availabilityZone", "us-east-1a"},
                                     {"imageId", "ami-12345678"},
                                     {"instanceId", "i-0123456789abcdef0"},
                                     {"instanceType", "t3.micro"},
                                     {"privateIp", "10.0.0.10"},
                                     {"region", "us-east-1"},
                                     {"version", "2017-09-30"}};
  int identityStatus = 200;
  std::string role, roleJson;
  bool tokenAbsent = false;
  bool requireToken = false;
  int issued = 0;
  std::vector<std::string> tokens;
  std::vector<std::string> requests;
};

ImdsFake::ImdsFake()
    : state_(std::make_unique<State>()), server_(std::make_unique<httplib::Server>()) {
  // The handlers keep this raw pointer, which stays valid because the destructor stops the server
  // and joins its thread before state_ is destroyed.
  State* s = state_.get();
  server_->Put("/latest/api/token", [s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Logged before any check, so requests() also shows the requests that were refused.
    s->requests.push_back("PUT /latest/api/token");
    if (s->tokenAbsent) {
      res.status = 404;
      return;
    }
    if (!req.has_header("X-aws-ec2-metadata-token-ttl-seconds")) {
      res.status = 400;
      return;
    }
    // The counter makes each token distinct: imds-token-1, then imds-token-2. Earlier tokens stay
    // valid, as nothing removes them from the list.
    std::string token = "imds-token-" + std::to_string(++s->issued);
    s->tokens.push_back(token);
    res.set_content(token, "text/plain");
  });
  server_->Get(R"(/latest/.*)", [s](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(s->mutex);
    bool hasToken = req.has_header("X-aws-ec2-metadata-token");
    s->requests.push_back("GET " + req.path + (hasToken ? " +token" : ""));
    if (hasToken) {
      std::string t = req.get_header_value("X-aws-ec2-metadata-token");
      // A token that is sent must be a known one even when tokens are not required.
      if (std::find(s->tokens.begin(), s->tokens.end(), t) == s->tokens.end()) {
        res.status = 401;
        return;
      }
    } else if (s->requireToken && !s->tokenAbsent) {
      // An absent token endpoint overrides requireToken, since a client would have no way to get a
      // token.
      res.status = 401;
      return;
    }
    const std::string creds = "/latest/meta-data/iam/security-credentials/";
    if (req.path == "/latest/dynamic/instance-identity/document") {
      res.status = s->identityStatus;
      if (s->identityStatus == 200) res.set_content(s->document.dump(2), "text/plain");
    } else if (req.path == creds && !s->role.empty()) {
      // With the role "web", the bare credentials path answers "web" and the same path followed by
      // "web" answers the keys; another role name falls through to 404.
      res.set_content(s->role, "text/plain");
    } else if (!s->role.empty() && req.path == creds + s->role) {
      res.set_content(s->roleJson, "text/plain");
    } else {
      res.status = 404;
    }
  });
  // Binding comes before the thread starts, so port_ is set by the time endpoint() can be called.
  // The constructor then waits until the server runs, so that a client can connect as soon as it
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ImdsFake::~ImdsFake() {
  // stop() makes listen_after_bind return, without which the join would wait forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ImdsFake::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ImdsFake::setIdentityDocument(nlohmann::ordered_json document) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->document = std::move(document);
}

void ImdsFake::setIdentityStatus(int status) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->identityStatus = status;
}

void ImdsFake::setRoleCredentials(const std::string& role, const std::string& accessKeyId,
                                  const std::string& secretAccessKey, const std::string& token,
                                  const std::string& expiration) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // One role is held at a time: a second call replaces the first, and an empty name brings back
  // the 404 answers.
  state_->role = role;
  state_->roleJson = nlohmann::ordered_json{{"Code", "Success"},
                                            {"LastUpdated", "2026-01-01T00:00:00Z"},
                                            {"Type", "AWS-HMAC"},
                                            {"AccessKeyId", accessKeyId},
                                            {"SecretAccessKey", secretAccessKey},
                                            {"Token", token},
                                            {"Expiration", expiration}}
                         .dump(2);
}

void ImdsFake::setTokenEndpointAbsent(bool absent) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->tokenAbsent = absent;
}

void ImdsFake::setRequireToken(bool required) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->requireToken = required;
}

std::vector<std::string> ImdsFake::requests() const {
  // The list is copied under the lock, so the caller can go through it while further requests come
  // in.
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->requests;
}

}  // namespace corvane::fakes
