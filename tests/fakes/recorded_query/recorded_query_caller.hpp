#pragma once
// A QueryCaller for unit tests of the EC2 and CloudWatch clients: records
// every call (action, form parameters, idempotent flag) and answers each
// from a script of recorded replies, in order. An error reply is thrown as
// the AwsError that the signed caller makes of it (errorFromReply).
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "platform/awssdk/query_caller.hpp"

namespace corvane::testing {

struct RecordedCall {
  std::string action;
  aws::QueryParams params;
  bool idempotent = false;
};

class RecordedQueryCaller : public aws::QueryCaller {
 public:
  // `service` names the service in the AwsErrors thrown ("ec2", "cloudwatch").
  explicit RecordedQueryCaller(std::string service = "ec2") : service_(std::move(service)) {}

  // Queues a successful reply with `body`.
  void answer(std::string body, std::string requestId = "req-fake", int status = 200);
  // Queues an error reply (thrown as AwsError).
  void answerError(int status, std::string body);
  // Queues a failure without a reply (e.g. an http::TransportError).
  void fail(std::exception_ptr error);

  aws::QueryReply call(const std::string& action, const aws::QueryParams& params, bool idempotent) override;

  const std::vector<RecordedCall>& calls() const { return calls_; }
  std::size_t pending() const { return script_.size(); }

 private:
  struct Scripted {
    bool error;
    int status;
    std::string body, requestId;
    std::exception_ptr failure;
  };
  std::string service_;
  std::deque<Scripted> script_;
  std::vector<RecordedCall> calls_;
};

// The text of tests/testdata/ec2/<name>.
std::string ec2TestData(const std::string& name);

}  // namespace corvane::testing
