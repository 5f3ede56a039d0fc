#pragma once
// A client of one query-protocol service (EC2, CloudWatch): sends an
// operation with a record of parameters through the signed QueryCaller and
// turns the reply into an SDK-shaped record.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/awssdk/query_caller.hpp"
#include "platform/awssdk/query_shapes.hpp"

namespace corvane::aws {

// Where the idempotency tokens come from; tests install a fixed source.
// nullptr restores the random UUIDs.
void setIdempotencyTokenSource(std::function<std::string()> source);

class QueryClient {
 public:
  using Json = nlohmann::ordered_json;

  QueryClient(const ServiceModel& model, std::shared_ptr<QueryCaller> caller);
  virtual ~QueryClient() = default;

  const ServiceModel& model() const { return model_; }

  // One request of `operation` (an operation of the model) with `params`,
  // a record whose members are named as in the operation's input shape.
  // Describe* and Get* operations are sent as idempotent (the caller may
  // repeat them after a failure), and so is an operation with an idempotency
  // token member (CreateNatGateway's ClientToken): a token left out of
  // `params` is filled with a fresh UUID, the same for every retry of this
  // call. Every other operation is not idempotent.
  // Returns the reply record (see query_reply.hpp).
  // Throws ParamValidationError before sending, AwsError for an error reply,
  // http::TransportError when no reply came, ReplyParseError for a reply that
  // cannot be read.
  virtual Json call(const std::string& operation, const Json& params);

  // Follows the operation's page token to the last page: the first page's
  // record with the result list of every page appended in order, without the
  // page token, and with the ResponseMetadata of the last page. Starts from
  // the token in `params` when there is one. Throws Error when the service
  // hands back the token it was just given (the paging would never end), and
  // ValueError for an operation that does not page.
  Json callAllPages(const std::string& operation, const Json& params);

 private:
  const ServiceModel& model_;
  std::shared_ptr<QueryCaller> caller_;
};

}  // namespace corvane::aws
