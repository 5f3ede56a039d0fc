/*
 * Plays back a queue of scripted outcomes, one for each call, and keeps a list of what was asked.
 * Tests queue outcomes first, then run the client, then read calls() and check through pending()
 * that nothing is left over.
 */
#include "fakes/recorded_query/recorded_query_caller.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/awssdk/error_reply.hpp"

namespace corvane::testing {

void RecordedQueryCaller::answer(std::string body, std::string requestId, int status) {
  script_.push_back(Scripted{false, status, std::move(body), std::move(requestId), nullptr});
}

void RecordedQueryCaller::answerError(int status, std::string body) {
  script_.push_back(Scripted{true, status, std::move(body), "", nullptr});
}

void RecordedQueryCaller::fail(std::exception_ptr error) {
  script_.push_back(Scripted{false, 0, "", "", std::move(error)});
}

aws::QueryReply RecordedQueryCaller::call(const std::string& action, const aws::QueryParams& params,
                                          bool idempotent) {
  // Recorded before anything can throw, so failed and unscripted calls show up in calls() too.
  calls_.push_back(RecordedCall{action, params, idempotent});
  if (script_.empty()) throw std::logic_error("RecordedQueryCaller: no reply scripted for " + action);
  Scripted next = std::move(script_.front());
  // Removed before the outcome is thrown, so a retry gets the next entry.
  script_.pop_front();
  // Checked first, because an entry from fail() has no usable status or body.
  if (next.failure) std::rethrow_exception(next.failure);
  if (next.error) throw aws::errorFromReply(service_, action, http::Response{next.status, {}, next.body});
  return aws::QueryReply{next.status, next.requestId, std::move(next.body)};
}

std::string ec2TestData(const std::string& name) {
  const std::string path = std::string(CORVANE_SOURCE_DIR) + "/tests/testdata/ec2/" + name;
  // Binary mode keeps the bytes as stored.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvane::testing
