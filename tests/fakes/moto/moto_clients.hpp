#pragma once
// Clients of the shared moto server for tests that seed or read AWS state
// through raw query calls.
#include <memory>
#include <string>

#include "platform/awssdk/query_caller.hpp"

namespace corvane::fakes {

// A signed caller of `service` in `region` that talks to the shared moto
// (points the AWS layer's environment at it).
std::shared_ptr<aws::QueryCaller> motoCaller(const std::string& service,
                                             const std::string& region = "eu-west-1");

class MotoServer;

// Creates an S3 bucket on a moto server (bucket creation is not one of the
// S3 client's operations: a signed PUT). Throws std::runtime_error unless
// moto answers 200.
void createMotoBucket(const MotoServer& server, const std::string& bucket, const std::string& region = "us-east-1");

// The text of the first element called `name` in an XML reply body ("" when
// there is none).
std::string xmlText(const std::string& body, const std::string& name);

}  // namespace corvane::fakes
