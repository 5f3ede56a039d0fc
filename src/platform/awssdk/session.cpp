/*
 * Builds sessions and the clients made from them, on top of one process-wide context that holds
 * the transport and the environment lookup. Each factory ends in the private constructor with a
 * credentials provider and the profile name that later decides the default region. The client
 * methods resolve an endpoint from the given or default region and pass it on with the provider
 * and the shared transport. A replacement context has to be set before sessions are made, because
 * their providers are handed the transport at that moment.
 */
#include "platform/awssdk/session.hpp"

#include "platform/awssdk/credential_chain.hpp"
#include "platform/awssdk/s3_rest_client.hpp"
#include "platform/awssdk/sts.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::aws {
namespace {

// Function-local, so the slot exists from its first use, whichever caller comes first; callers get
// a reference and change it in place.
AwsContext& contextSlot() {
  static AwsContext c;
  return c;
}

std::shared_ptr<InstanceMetadata> metadata() {
  return std::make_shared<InstanceMetadata>(awsTransport(), awsEnvironment());
}

}  // namespace

void setAwsContext(AwsContext context) {
  registerResetHook("corvane.aws.context", [] { contextSlot() = AwsContext{}; });
  contextSlot() = std::move(context);
}

const EnvLookup& awsEnvironment() {
  // The return type is a reference, so the fallback must outlive the call; a static does. A lookup
  // set in the context is returned by reference into the slot and changes with the next
  // setAwsContext.
  static const EnvLookup process = processEnvironment();
  return contextSlot().env ? contextSlot().env : process;
}

std::shared_ptr<http::Transport> awsTransport() {
  AwsContext& c = contextSlot();
  if (!c.transport) {
    // Registered here as well, since the transport made below fills the slot even when
    // setAwsContext was never called.
    registerResetHook("corvane.aws.context", [] { contextSlot() = AwsContext{}; });
    http::CurlOptions options;
    options.caBundle = awsEnvironment()("AWS_CA_BUNDLE").value_or("");
    c.transport = http::makeCurlTransport(options);
  }
  return c.transport;
}

Session::Session(std::shared_ptr<CredentialsProvider> credentials, std::string profile)
    : credentials_(std::move(credentials)), profile_(std::move(profile)) {}

std::shared_ptr<Session> Session::fromDefaultChain() {
  const EnvLookup& env = awsEnvironment();
  auto chain = std::make_shared<DefaultCredentialsChain>(env, SharedConfig::load(env), std::nullopt,
                                                         metadata());
  return std::shared_ptr<Session>(new Session(chain, activeProfileName(env)));
}

std::shared_ptr<Session> Session::fromProfile(const std::string& profile) {
  const EnvLookup& env = awsEnvironment();
  SharedConfig config = SharedConfig::load(env);
  // Checked before the chain is built, so that an unknown name fails here and not at the first
  // request.
  if (!config.profile(profile))
    throw Error("The config profile (" + profile + ") could not be found");
  auto chain = std::make_shared<DefaultCredentialsChain>(env, config, profile, metadata());
  return std::shared_ptr<Session>(new Session(chain, profile));
}

std::shared_ptr<Session> Session::fromCredentials(const Credentials& credentials) {
  // The session token may be empty: long-term keys have none.
  if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty())
    throw ValueError("Credentials need an access key id and a secret access key");
  return std::shared_ptr<Session>(
      new Session(std::make_shared<StaticCredentialsProvider>(credentials),
                  activeProfileName(awsEnvironment())));
}

std::shared_ptr<Session> Session::assumeRole(const std::string& roleArn,
                                             const std::string& sessionName) {
  auto provider =
      std::make_shared<AssumeRoleCredentialsProvider>(queryCaller("sts"), roleArn, sessionName);
  // The result is dropped on purpose: the provider caches it, and later requests reuse it until
  // renewal is due.
  provider->credentials();
  return std::shared_ptr<Session>(new Session(provider, activeProfileName(awsEnvironment())));
}

std::optional<std::string> Session::defaultRegion() const {
  const EnvLookup& env = awsEnvironment();
  // The shared files are loaded again on each call, so the answer follows edits made while the
  // session lives.
  return configuredRegion(env, SharedConfig::load(env), profile_);
}

std::shared_ptr<QueryServiceCaller> Session::queryCaller(const std::string& service,
                                                         const std::optional<std::string>& region) {
  std::string version = queryApiVersion(service);
  // A given region wins; defaultRegion(), with its file reads, runs only without one.
  ServiceEndpoint endpoint =
      resolveEndpoint(service, region ? region : defaultRegion(), awsEnvironment());
  return std::make_shared<QueryServiceCaller>(service, endpoint, version, credentials_,
                                              awsTransport());
}

std::shared_ptr<S3Client> Session::s3Client(const std::optional<std::string>& region) {
  ServiceEndpoint endpoint =
      resolveEndpoint("s3", region ? region : defaultRegion(), awsEnvironment());
  return std::make_shared<RestS3Client>(endpoint, credentials_, awsTransport());
}

}  // namespace corvane::aws
