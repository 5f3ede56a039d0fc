#pragma once
// A stand-in for the network controller, over HTTPS on a loopback ephemeral
// port, with a certificate authority made when it starts. It keeps state
// (users, sessions, accounts, gateways), answers the controller actions that
// corvane sends on /v1/api and /v2/api in the reply shapes corvane reads
// (`return`, `results`, `reason`, `CID`), records every request, and injects
// faults by name.
//
// Actions live in a table keyed by API version and action name; later work
// adds its own with setAction().
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/controller/test_certs.hpp"
#include "fakes/controller/tls_http_server.hpp"

namespace corvane::fakes {

class AwsEffects;
using Json = nlohmann::ordered_json;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;  // as received
  std::string path;    // without the query
  Fields query;        // fields of the URL's query, in order
  Fields form;         // form fields of the body, in order
  HeaderList headers;  // in the order received

  std::vector<std::string> formNames() const;
  std::optional<std::string> formValue(const std::string& name) const;
  std::optional<std::string> queryValue(const std::string& name) const;
  std::string header(const std::string& name) const;  // "" when absent
  // The action named in the body, else in the query; "" when none.
  std::string action() const;
};

// Percent-decoding of application/x-www-form-urlencoded text.
Fields parseFormText(const std::string& text);

class FakeController {
 public:
  // Makes a CA and a server certificate, writes the CA to <dir>/ca.pem and
  // starts serving. `dir` must exist.
  explicit FakeController(const std::string& dir);
  ~FakeController();
  FakeController(const FakeController&) = delete;
  FakeController& operator=(const FakeController&) = delete;

  int port() const { return server_->port(); }
  std::string address() const;  // "127.0.0.1:<port>", what corvane takes as controller_ip
  std::string v1Url() const { return "https://" + address() + "/v1/api"; }
  std::string v2Url() const { return "https://" + address() + "/v2/api"; }
  const std::string& caFile() const { return caFile_; }
  int tlsHandshakes() const { return server_->handshakes(); }
  int resumedTlsHandshakes() const { return server_->resumedHandshakes(); }
  // Stops answering: afterwards nothing listens on the port.
  void stop() {
    releaseHeld();
    server_->stop();
  }

  // --- State --------------------------------------------------------------
  void setUser(const std::string& username, const std::string& password);
  // The token get_api_token hands out; no value: the controller has none.
  void setApiToken(std::optional<std::string> token);
  void setControllerAccountNumber(const Json& number);
  void addAccount(const Json& account);  // needs account_name
  void addGateway(const Json& gateway);  // a gateway description; needs gw_name
  std::optional<Json> gateway(const std::string& name) const;
  std::vector<std::string> gatewayNames() const;
  std::vector<Json> accounts() const;
  std::vector<std::string> sessions() const;  // the CIDs handed out, oldest first
  // A session id that the stand-in accepts without a login, for tests of
  // calls made after one.
  std::string openSession();
  // The whole state as one record; replaceState() loads one (the stand-in
  // program reads it from a file).
  Json state() const;
  void replaceState(const Json& state);

  // --- Faults, each for the next request(s) in arrival order ---------------
  // The next request of `action` is refused: {"return": false, "reason": ...}.
  void refuseNext(const std::string& action, const std::string& reason);
  // The next `count` requests of `action` (of any action when empty) get
  // this answer.
  void answerNext(int status, const std::string& contentType, const std::string& body,
                  int count = 1, const std::string& action = "");
  void answerNextWith404(int count = 1, const std::string& action = "");
  void answerNextWith500(int count = 1, const std::string& action = "");
  // The next request of `action` is recorded but neither carried out nor
  // answered: the caller waits until releaseHeld() (or the stand-in's end)
  // drops the connection. Tests kill a client at exactly that step with it.
  // With `nth` > 1 the n-th request of `action` from now on is held, those
  // before it pass.
  void holdNext(const std::string& action, int nth = 1);
  // The next (n-th) request of `action` is carried out, but its answer is
  // kept in the same way: a client killed then has made the change without
  // learning of it. Counted with the holds of holdNext.
  void holdAnswerNext(const std::string& action, int nth = 1);
  // Waits until `count` requests have been held so far; false after `timeout`.
  bool waitUntilHeld(int count, std::chrono::milliseconds timeout);
  // Drops every held connection unanswered; later holds work again.
  void releaseHeld();
  // Status 200 with an HTML page.
  void answerNextWithHtml(int count = 1, const std::string& action = "");
  // The next `count` connections of `action` (of any action when empty) are
  // closed once the request is read, without an answer.
  void dropNextConnections(int count = 1, const std::string& action = "");

  // --- Recording ----------------------------------------------------------
  std::vector<RecordedRequest> requests() const;
  void clearRequests();

  // --- Actions ------------------------------------------------------------
  // An action gets the state (under the stand-in's lock) and the request and
  // returns the reply body.
  using Action = std::function<Json(Json& state, const RecordedRequest& request)>;
  // api: "v1" or "v2".
  void setAction(const std::string& api, const std::string& name, Action action);
  // The action set for `name` (an empty one when none is), e.g. for a test
  // that wraps it.
  Action action(const std::string& api, const std::string& name) const;

  // What the spoke actions do in AWS besides changing the state (see
  // fake_controller_aws.hpp); nullptr: state only, the default.
  void setAwsEffects(std::shared_ptr<AwsEffects> effects);

 private:
  std::optional<HttpResponse> handle(const HttpRequest& request);

  struct CannedAnswer {
    std::string action;  // "" for any
    bool drop = false;
    HttpResponse response;
  };

  mutable std::mutex mu_;
  Json state_;
  std::map<std::pair<std::string, std::string>, Action> actions_;
  std::vector<CannedAnswer> canned_;
  std::vector<std::pair<std::string, std::string>> refusals_;  // action, reason
  // action, and how many of its requests are still to come before (and
  // including) the one held
  std::vector<std::pair<std::string, int>> holds_;
  std::vector<std::pair<std::string, int>> answerHolds_;  // likewise, its answer held
  int heldCount_ = 0;               // requests held so far
  int releases_ = 0;                // releaseHeld() calls so far
  std::condition_variable heldChanged_;
  std::vector<RecordedRequest> requests_;
  std::string caFile_;
  std::unique_ptr<TlsHttpServer> server_;
};

// Registers the actions the stand-in answers by default.
void installDefaultActions(FakeController& controller);

// Hands out a new session id and records it in the state.
std::string newSession(Json& state);

// Reply records.
Json accepted(const Json& results);
Json refused(const std::string& reason);

}  // namespace corvane::fakes
