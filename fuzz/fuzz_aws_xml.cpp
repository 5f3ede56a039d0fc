// AWS replies as the program reads them: the input is given as the reply of
// every EC2 and CloudWatch operation the program calls, of STS AssumeRole and
// of S3 ListObjectsV2, and as an error reply of each protocol. Bad input must
// end in corvane::Error (ReplyParseError, KeyError, ...), nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/awssdk/error_reply.hpp"
#include "platform/awssdk/query_shapes.hpp"
#include "platform/awssdk/s3_rest_client.hpp"
#include "platform/awssdk/sts.hpp"
#include "platform/awssdk/query_reply.hpp"
#include "platform/base/error.hpp"

using namespace corvane;

namespace {

const char* const kEc2Operations[] = {
    "DescribeVpcs",       "DescribeSubnets",     "DescribeNatGateways",
    "CreateNatGateway",   "DeleteNatGateway",    "DescribeRouteTables",
    "CreateRoute",        "ReplaceRoute",        "DeleteRoute",
    "CreateRouteTable",   "DeleteRouteTable",    "AssociateRouteTable",
    "ReplaceRouteTableAssociation", "DisassociateRouteTable", "CreateTags",
    "DescribeAddresses",  "AllocateAddress",     "DescribeAccountAttributes",
    "EnableVgwRoutePropagation", "DisableVgwRoutePropagation", "DescribeVpcEndpoints",
    "ModifyVpcEndpoint"};

// An STS endpoint that answers with the input.
class ReplyingSts : public aws::QueryCaller {
 public:
  explicit ReplyingSts(std::string body) : body_(std::move(body)) {}
  aws::QueryReply call(const std::string&, const aws::QueryParams&, bool) override {
    return aws::QueryReply{200, "req-1", body_};
  }

 private:
  std::string body_;
};

template <class F>
void expectingErrors(F&& f) {
  try {
    f();
  } catch (const Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const aws::QueryReply reply{200, "req-1", body};
  for (const char* name : kEc2Operations) {
    expectingErrors([&] {
      (void)aws::parseReply(aws::ec2Model(), aws::ec2Model().operation(name), reply);
    });
  }
  expectingErrors([&] {
    (void)aws::parseReply(aws::cloudWatchModel(),
                          aws::cloudWatchModel().operation("GetMetricStatistics"), reply);
  });
  expectingErrors([&] {
    ReplyingSts sts(body);
    (void)aws::assumeRole(sts, "arn:aws:iam::123456789012:role/r", "session");
  });
  expectingErrors([&] { (void)aws::listObjectsV2Record(body, 200, "req-1"); });
  for (int status : {400, 403, 404, 500, 503}) {
    http::Response response;
    response.status = status;
    response.body = body;
    expectingErrors([&] { (void)aws::errorFromReply("ec2", "DescribeVpcs", response); });
    expectingErrors([&] { (void)aws::errorFromReply("s3", "ListObjectsV2", response); });
  }
  return 0;
}
