/*
 * Resolves AWS profile settings and the region from environment variables and the two shared INI
 * files. SharedConfig::load finds the files through the EnvLookup, reads them and hands their
 * texts to parse, which keeps one map of profiles per file. The maps are merged only when
 * profile() is asked for a name. An empty variable or setting is treated as absent throughout, so
 * that look-ups fall through to the next source.
 */
#include "platform/awssdk/aws_env.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corvane::aws {
namespace {

// When a first non-blank exists, so does a last one, hence only the first search needs the npos
// check.
std::string trim(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string lowerCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// INI text: "[section]" lines, "key = value" lines, comments from "#" or ";"
// at the start of a line. Indented lines continue a nested block
// (e.g. "s3 =\n  addressing_style = path") and are not profile settings.
std::map<std::string, ProfileSettings> parseIni(const std::string& text, bool configFile) {
  std::map<std::string, ProfileSettings> out;
  std::istringstream in(text);
  std::string line, section;
  bool inSection = false;
  // Repeated sections add to the same profile, and a later value for a key replaces the earlier
  // one.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    // A lone "[" fails the second test, so the text here has at least two characters and size() -
    // 2 cannot wrap around.
    if (t.front() == '[' && t.back() == ']') {
      std::string name = trim(t.substr(1, t.size() - 2));
      inSection = true;
      if (configFile) {
        if (name.rfind("profile ", 0) == 0 || name.rfind("profile\t", 0) == 0) {
          // 8 is the length of "profile " with its blank or tab: "profile dev" gives "dev". The
          // credentials file skips this step and uses section names as they stand.
          name = trim(name.substr(8));
        } else if (name != "default") {
          inSection = false;  // [sso-session x], [services x]: not profiles
          continue;
        }
      }
      section = name;
      // Creates the entry even if no setting follows, so that profile() reports an empty profile
      // as present.
      out[section];
      continue;
    }
    // Looks at the raw line because trimming has removed the indentation from t. The line cannot
    // be empty here, as t is not.
    if (!inSection || line[0] == ' ' || line[0] == '\t') continue;
    // Splits at the first "=", so a value may contain more of them: "k = ab==" gives "ab==".
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = lowerCase(trim(t.substr(0, eq)));
    std::string value = trim(t.substr(eq + 1));
    // An empty value is not stored and leaves any earlier value of the key in place.
    if (!value.empty()) out[section][key] = value;
  }
  return out;
}

// A file that cannot be opened reads as empty text, which parses to no profiles instead of
// failing.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string expandHome(const std::string& path, const EnvLookup& env) {
  if (path.rfind("~/", 0) == 0) {
    auto home = env("HOME");
    // substr(1) drops only the tilde: with HOME=/home/u, "~/.aws/config" becomes
    // "/home/u/.aws/config". Without HOME the path is left as written, and "~name/" forms are
    // never expanded.
    if (home) return *home + path.substr(1);
  }
  return path;
}

}  // namespace

EnvLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
}

// The returned function owns its copy of the map and hides empty values just as processEnvironment
// does, so both behave alike.
EnvLookup fixedEnvironment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
}

SharedConfig SharedConfig::load(const EnvLookup& env) {
  std::string configPath = expandHome(env("AWS_CONFIG_FILE").value_or("~/.aws/config"), env);
  std::string credsPath =
      expandHome(env("AWS_SHARED_CREDENTIALS_FILE").value_or("~/.aws/credentials"), env);
  return parse(readText(configPath), readText(credsPath));
}

SharedConfig SharedConfig::parse(const std::string& configText,
                                 const std::string& credentialsText) {
  SharedConfig c;
  c.config_ = parseIni(configText, true);
  c.credentials_ = parseIni(credentialsText, false);
  return c;
}

// Merges key by key into a copy: a region from the config file survives beside keys from the
// credentials file, unless that file sets a region too.
std::optional<ProfileSettings> SharedConfig::profile(const std::string& name) const {
  auto a = config_.find(name);
  auto b = credentials_.find(name);
  if (a == config_.end() && b == credentials_.end()) return std::nullopt;
  ProfileSettings out;
  if (a != config_.end()) out = a->second;
  if (b != credentials_.end())
    for (const auto& [k, v] : b->second) out[k] = v;
  return out;
}

std::string activeProfileName(const EnvLookup& env) {
  return env("AWS_PROFILE").value_or("default");
}

// Uses the profile it is given and does not read AWS_PROFILE; activeProfileName does that. No
// built-in region is assumed when nothing is set.
std::optional<std::string> configuredRegion(const EnvLookup& env, const SharedConfig& config,
                                            const std::string& profile) {
  if (auto r = env("AWS_REGION")) return r;
  if (auto r = env("AWS_DEFAULT_REGION")) return r;
  if (auto p = config.profile(profile)) {
    auto it = p->find("region");
    if (it != p->end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace corvane::aws
