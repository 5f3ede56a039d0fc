#pragma once
// Where the AWS layer reads its settings: environment variables and the
// shared config and credentials files. Reading goes through an EnvLookup so
// that tests hand in their own variables.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace corvane::aws {

// The value of an environment variable; none when unset or empty.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

EnvLookup processEnvironment();
EnvLookup fixedEnvironment(std::map<std::string, std::string> values);

// The settings of one profile (keys in lower case, e.g. "region",
// "aws_access_key_id").
using ProfileSettings = std::map<std::string, std::string>;

// The shared config file (AWS_CONFIG_FILE, default ~/.aws/config; sections
// "[default]" and "[profile <name>]") and credentials file
// (AWS_SHARED_CREDENTIALS_FILE, default ~/.aws/credentials; sections
// "[<name>]"). A missing file holds no profile.
class SharedConfig {
 public:
  static SharedConfig load(const EnvLookup& env);
  // Parses the two files' texts (for tests and for load()).
  static SharedConfig parse(const std::string& configText, const std::string& credentialsText);

  // The profile's settings, the credentials file's over the config file's;
  // none when neither file has that profile.
  std::optional<ProfileSettings> profile(const std::string& name) const;

 private:
  std::map<std::string, ProfileSettings> config_, credentials_;
};

// AWS_PROFILE, else "default".
std::string activeProfileName(const EnvLookup& env);

// AWS_REGION, else AWS_DEFAULT_REGION, else the region of `profile`.
std::optional<std::string> configuredRegion(const EnvLookup& env, const SharedConfig& config,
                                            const std::string& profile);

}  // namespace corvane::aws
