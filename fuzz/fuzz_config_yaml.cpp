// The YAML configuration loader and the adaptors that turn a configuration
// into per-VPC settings: load_from_yaml, then fralvinet and
// ConfigAdaptorMultipleVpcMigration for a multi-account document, gorvinth
// for every per-VPC record. Bad input must end in corvane::Error, nothing
// else.
#include <cstddef>
#include <cstdint>

#include "core/Globals.hpp"
#include "core/config.hpp"
#include "core/fralvinet.hpp"
#include "core/gorvinth.hpp"
#include "fuzz_support.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::writeScratchFile("config.yaml", data, size);
  nlohmann::ordered_json config;
  try {
    config = core::config::load_from_yaml(path);
  } catch (const Error&) {
    return 0;
  }
  auto settingsOf = [](const nlohmann::ordered_json& perVpc) {
    try {
      core::gorvinth settings(perVpc);
      (void)text::dumpJson(settings.settings(), 2);  // as a log shows it
    } catch (const Error&) {
    }
  };
  settingsOf(config);
  try {
    core::fralvinet first(config);
    settingsOf(first.getConfig());
  } catch (const Error&) {
  }
  for (size_t a = 0; a < 2; ++a) {
    for (size_t r = 0; r < 2; ++r) {
      for (size_t v = 0; v < 2; ++v) {
        try {
          core::ConfigAdaptorMultipleVpcMigration vpc(config, a, r, v);
          settingsOf(vpc.getConfig());
        } catch (const Error&) {
        }
      }
    }
  }
  return 0;
}
