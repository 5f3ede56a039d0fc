/*
 * Serves scripted controller replies over TLS and keeps the state behind them in one JSON record.
 * Each request goes through handle(), which parses and records it, then lets queued faults take it
 * before an action from the table runs. Tests set up state, faults and actions from their own
 * threads while requests arrive, so one mutex guards all of these, and actions run with it held.
 * Held requests wait on a condition variable until releaseHeld() is called, which stop() does
 * before it stops the server.
 */
#include "fakes/controller/fake_controller.hpp"
#include "fakes/controller/fake_controller_aws.hpp"

#include <algorithm>
#include <random>

namespace corvane::fakes {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns '+' into a space and %XX into one byte. An escape that is cut short or not hexadecimal is
// kept as it stands: "a%2Fb+c" gives "a/b c", while "100%" and "%zz" come out unchanged.
std::string decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// With repeated names the first field wins; code that needs them all must walk the fields itself.
std::optional<std::string> lookup(const Fields& fields, const std::string& name) {
  for (const auto& [k, v] : fields)
    if (k == name) return v;
  return std::nullopt;
}

// Actions that need no session.
bool opensSession(const std::string& action) {
  return action == "login" || action == "get_api_token";
}

}  // namespace

// Splits first and decodes afterwards, so an encoded %26 or %3D stays inside its name or value.
// Only the first '=' separates, and empty pieces are skipped: "a=1&&b&c=x=y" gives a="1", b="" and
// c="x=y".
Fields parseFormText(const std::string& text) {
  Fields out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    std::string pair = text.substr(pos, amp - pos);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos)
        out.emplace_back(decode(pair), "");
      else
        out.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
    }
    pos = amp + 1;
  }
  return out;
}

std::vector<std::string> RecordedRequest::formNames() const {
  std::vector<std::string> names;
  for (const auto& f : form) names.push_back(f.first);
  return names;
}
std::optional<std::string> RecordedRequest::formValue(const std::string& name) const {
  return lookup(form, name);
}
std::optional<std::string> RecordedRequest::queryValue(const std::string& name) const {
  return lookup(query, name);
}
std::string RecordedRequest::header(const std::string& name) const {
  // A temporary request lends its own header lookup, so names match here by the same rule as on an
  // HttpRequest.
  HttpRequest r;
  r.headers = headers;
  return r.header(name);
}
std::string RecordedRequest::action() const {
  if (auto a = formValue("action")) return *a;
  if (auto a = queryValue("action")) return *a;
  return "";
}

// The counter is kept in the state, so ids from one state differ even if the random part repeats;
// the first looks like "cid1x" plus a number. Takes no lock itself: openSession() and the actions
// call it with the controller's mutex already held.
std::string newSession(Json& state) {
  static std::mt19937_64 rng{std::random_device{}()};
  int n = state.value("session_counter", 0) + 1;
  state["session_counter"] = n;
  std::string cid = "cid" + std::to_string(n) + "x" + std::to_string(rng() % 1000000007);
  state["sessions"].push_back(cid);
  return cid;
}

Json accepted(const Json& results) { return Json{{"return", true}, {"results", results}}; }
Json refused(const std::string& reason) { return Json{{"return", false}, {"reason", reason}}; }

FakeController::FakeController(const std::string& dir) {
  state_ = Json{{"users", Json::object()},
                {"api_token", nullptr},
                {"controller_account_number", "111122223333"},
                {"accounts", Json::array()},
                {"gateways", Json::array()},
                {"sessions", Json::array()}};
  // This goes through setAction(), which locks mu_, so the constructor must not hold the mutex
  // here.
  installDefaultActions(*this);
  CertificateAuthority ca = makeCertificateAuthority("corvane test controller CA");
  ServerCertificate cert = makeServerCertificate(ca);
  caFile_ = dir + "/ca.pem";
  writePem(caFile_, ca.certPem);
  // Made last because requests can arrive once the server exists, and handle() needs the state and
  // the action table filled by then.
  server_ = std::make_unique<TlsHttpServer>(
      cert.certPem, cert.keyPem, [this](const HttpRequest& r) { return handle(r); });
}

// The server is stopped before the effects registered for state_ are taken away, since actions
// look them up while they run.
FakeController::~FakeController() {
  stop();
  registerAwsEffects(state_, nullptr);
}

void FakeController::setAwsEffects(std::shared_ptr<AwsEffects> effects) {
  std::lock_guard<std::mutex> lock(mu_);
  registerAwsEffects(state_, std::move(effects));
}

std::string FakeController::address() const { return "127.0.0.1:" + std::to_string(port()); }

void FakeController::setUser(const std::string& username, const std::string& password) {
  std::lock_guard lock(mu_);
  state_["users"][username] = password;
}
// No token is stored as JSON null, which get_api_token and the v2 login both answer with a
// refusal.
void FakeController::setApiToken(std::optional<std::string> token) {
  std::lock_guard lock(mu_);
  state_["api_token"] = token ? Json(*token) : Json(nullptr);
}
void FakeController::setControllerAccountNumber(const Json& number) {
  std::lock_guard lock(mu_);
  state_["controller_account_number"] = number;
}
void FakeController::addAccount(const Json& account) {
  std::lock_guard lock(mu_);
  state_["accounts"].push_back(account);
}
void FakeController::addGateway(const Json& gateway) {
  std::lock_guard lock(mu_);
  state_["gateways"].push_back(gateway);
}
// Returns a copy, so later actions do not show in it and changing it leaves the state alone.
std::optional<Json> FakeController::gateway(const std::string& name) const {
  std::lock_guard lock(mu_);
  for (const Json& g : state_["gateways"])
    if (g.value("gw_name", "") == name) return g;
  return std::nullopt;
}
std::vector<std::string> FakeController::gatewayNames() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> names;
  for (const Json& g : state_["gateways"]) names.push_back(g.value("gw_name", ""));
  return names;
}
std::vector<Json> FakeController::accounts() const {
  std::lock_guard lock(mu_);
  return std::vector<Json>(state_["accounts"].begin(), state_["accounts"].end());
}
std::vector<std::string> FakeController::sessions() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Json& s : state_["sessions"]) out.push_back(s.get<std::string>());
  return out;
}
std::string FakeController::openSession() {
  std::lock_guard lock(mu_);
  return newSession(state_);
}
Json FakeController::state() const {
  std::lock_guard lock(mu_);
  return state_;
}
void FakeController::replaceState(const Json& state) {
  std::lock_guard lock(mu_);
  // Replaces whole top-level entries and keeps those not named: a record with only "users" swaps
  // out every user but leaves gateways and sessions as they were.
  for (auto it = state.begin(); it != state.end(); ++it) state_[it.key()] = it.value();
}

void FakeController::refuseNext(const std::string& action, const std::string& reason) {
  std::lock_guard lock(mu_);
  refusals_.emplace_back(action, reason);
}
void FakeController::answerNext(int status, const std::string& contentType,
                                const std::string& body, int count, const std::string& action) {
  std::lock_guard lock(mu_);
  // One entry per request to be answered, each used up by a single match in handle(); a count of 0
  // queues nothing.
  for (int i = 0; i < count; ++i) canned_.push_back({action, false, {status, contentType, body}});
}
void FakeController::holdNext(const std::string& action, int nth) {
  std::lock_guard lock(mu_);
  holds_.emplace_back(action, nth);
}
void FakeController::holdAnswerNext(const std::string& action, int nth) {
  std::lock_guard lock(mu_);
  answerHolds_.emplace_back(action, nth);
}

namespace {
// Counts a request of `action` against the first hold of it; true when that
// hold has come to its request (the hold is then gone).
bool reachesHold(std::vector<std::pair<std::string, int>>& holds, const std::string& action) {
  auto hold = std::find_if(holds.begin(), holds.end(), [&](const auto& h) { return h.first == action; });
  // Counts down once per matching request: with nth = 3 the first two leave 2 and 1 and pass, the
  // third reaches 0 and is held. Only the first hold of an action counts, so a second one for it
  // starts counting after the first is gone.
  if (hold == holds.end() || --hold->second > 0) return false;
  holds.erase(hold);
  return true;
}
}  // namespace
// heldCount_ is a running total that releaseHeld() does not lower, so a test that has already seen
// one held request must wait for 2 to catch the next. The wait gives up the mutex, which lets
// handle() go on meanwhile.
bool FakeController::waitUntilHeld(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return heldChanged_.wait_for(lock, timeout, [&] { return heldCount_ >= count; });
}
void FakeController::releaseHeld() {
  std::lock_guard lock(mu_);
  // A counter instead of a flag: each held request compares it with the value it saw on arrival,
  // so one held after this call waits for a release of its own.
  ++releases_;
  heldChanged_.notify_all();
}
void FakeController::answerNextWith404(int count, const std::string& action) {
  answerNext(404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>", count, action);
}
void FakeController::answerNextWith500(int count, const std::string& action) {
  answerNext(500, "text/html", "<html><body><h1>500 Internal Server Error</h1></body></html>",
             count, action);
}
void FakeController::answerNextWithHtml(int count, const std::string& action) {
  answerNext(200, "text/html", "<!DOCTYPE html><html><body>Maintenance</body></html>", count,
             action);
}
void FakeController::dropNextConnections(int count, const std::string& action) {
  std::lock_guard lock(mu_);
  for (int i = 0; i < count; ++i) canned_.push_back({action, true, {}});
}

std::vector<RecordedRequest> FakeController::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}
void FakeController::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

void FakeController::setAction(const std::string& api, const std::string& name, Action action) {
  std::lock_guard lock(mu_);
  actions_[{api, name}] = std::move(action);
}

// Hands out a copy, so a wrapper can keep the earlier action and call it after setAction() has
// replaced it.
FakeController::Action FakeController::action(const std::string& api, const std::string& name) const {
  std::lock_guard lock(mu_);
  const auto it = actions_.find({api, name});
  return it == actions_.end() ? Action() : it->second;
}

// Faults are tried in a fixed order: hold, canned answer, unknown path, refusal, then the action
// itself. Returning no response makes the server close the connection unanswered.
std::optional<HttpResponse> FakeController::handle(const HttpRequest& http) {
  RecordedRequest req;
  req.method = http.method;
  size_t q = http.target.find('?');
  req.path = http.target.substr(0, q);
  if (q != std::string::npos) req.query = parseFormText(http.target.substr(q + 1));
  if (!http.body.empty()) req.form = parseFormText(http.body);
  req.headers = http.headers;

  std::unique_lock lock(mu_);
  // Recorded before any fault applies, so held, dropped and refused requests also show up in
  // requests().
  requests_.push_back(req);

  const std::string action = req.action();
  if (reachesHold(holds_, action)) {
    ++heldCount_;
    // Read under the lock before waiting, so a release cannot slip in between. The wait frees the
    // mutex, and other requests are served while this one is held.
    const int releases = releases_;
    heldChanged_.notify_all();
    heldChanged_.wait(lock, [&] { return releases_ != releases; });
    return std::nullopt;
  }
  // The oldest matching entry wins, so an entry for any action queued first is used before a later
  // one that names this action. The path is not looked at yet.
  auto canned = std::find_if(canned_.begin(), canned_.end(), [&](const CannedAnswer& c) {
    return c.action.empty() || c.action == action;
  });
  if (canned != canned_.end()) {
    // Copied because the erase below ends the life of the queued entry.
    CannedAnswer answer = *canned;
    canned_.erase(canned);
    if (answer.drop) return std::nullopt;
    return answer.response;
  }

  std::string api;
  if (req.path == "/v1/api") api = "v1";
  if (req.path == "/v2/api") api = "v2";
  if (api.empty())
    return HttpResponse{404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>"};

  Json reply;
  // Matched by action name alone, whatever the API version, and ahead of the table and session
  // checks, so even an unknown action or one without a session can be refused this way.
  auto refusal = std::find_if(refusals_.begin(), refusals_.end(),
                              [&](const auto& r) { return r.first == action; });
  auto handler = actions_.find({api, action});
  if (refusal != refusals_.end()) {
    reply = refused(refusal->second);
    refusals_.erase(refusal);
  } else if (handler == actions_.end()) {
    reply = refused("Valid action required: " + action);
  } else if (!opensSession(action)) {
    // The session id may come in the body or the query, body first. A missing one becomes "",
    // which matches no id made by newSession().
    std::string cid = req.formValue("CID").value_or(req.queryValue("CID").value_or(""));
    bool known = false;
    for (const Json& s : state_["sessions"]) known = known || s == cid;
    reply = known ? handler->second(state_, req) : refused("CID is invalid or expired.");
  } else {
    reply = handler->second(state_, req);
  }
  // By now the action has run and changed the state; only the reply is withheld. Requests taken by
  // an earlier hold, a canned answer or the 404 never get here and so do not count towards nth.
  if (reachesHold(answerHolds_, action)) {
    ++heldCount_;
    const int releases = releases_;
    heldChanged_.notify_all();
    heldChanged_.wait(lock, [&] { return releases_ != releases; });
    return std::nullopt;
  }
  // Refusals leave with status 200 as well; the caller learns of them from "return" in the body.
  return HttpResponse{200, "application/json", reply.dump()};
}

}  // namespace corvane::fakes
