// The controller stand-in as a program, for scenario scripts:
//
//   fake_controller --dir DIR [--info FILE] [--state FILE] [--record FILE]
//                   [--ec2-endpoint URL [--region REGION]]
//
// Writes the test CA to DIR/ca.pem, loads the state record from --state (users,
// api_token, accounts, gateways, ...), prints "port=<port> ca=<ca file>" and,
// with --info, writes {"port", "address", "ca_file"} to FILE once it is
// serving. Runs until SIGTERM or SIGINT; then, with --record, writes
// {"requests": [...], "tls_handshakes": N, "resumed_tls_handshakes": M,
// "state": {...}} to FILE.
//
// With --ec2-endpoint the spoke gateway actions also act in AWS there (a
// network interface holding the gateway's EIP, SNAT default routes), signed
// with the stand-in's own keys from STANDIN_AWS_ACCESS_KEY_ID and
// STANDIN_AWS_SECRET_ACCESS_KEY, in REGION (default us-east-1).
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fakes/controller/fake_controller.hpp"
#include "fakes/controller/fake_controller_aws.hpp"

using corvane::fakes::FakeController;
using corvane::fakes::Json;

namespace {

void writeWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text << '\n';
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write " + path);
}

Json fieldsJson(const corvane::fakes::Fields& fields) {
  Json out = Json::array();
  for (const auto& [k, v] : fields) out.push_back(Json::array({k, v}));
  return out;
}

int usage() {
  std::cerr << "usage: fake_controller --dir DIR [--info FILE] [--state FILE] [--record FILE]"
               " [--ec2-endpoint URL [--region REGION]]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, info, stateFile, record, ec2Endpoint, region = "us-east-1";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--dir") dir = argv[++i];
    else if (a == "--info") info = argv[++i];
    else if (a == "--state") stateFile = argv[++i];
    else if (a == "--record") record = argv[++i];
    else if (a == "--ec2-endpoint") ec2Endpoint = argv[++i];
    else if (a == "--region") region = argv[++i];
    else return usage();
  }
  if (dir.empty()) return usage();
  const char* accessKey = std::getenv("STANDIN_AWS_ACCESS_KEY_ID");
  const char* secretKey = std::getenv("STANDIN_AWS_SECRET_ACCESS_KEY");
  if (!ec2Endpoint.empty() && (!accessKey || !*accessKey || !secretKey || !*secretKey)) {
    std::cerr << "fake_controller: --ec2-endpoint needs STANDIN_AWS_ACCESS_KEY_ID and "
                 "STANDIN_AWS_SECRET_ACCESS_KEY\n";
    return 2;
  }

  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    FakeController controller(dir);
    if (!stateFile.empty()) {
      std::ifstream in(stateFile);
      std::stringstream text;
      text << in.rdbuf();
      controller.replaceState(Json::parse(text.str()));
    }
    if (!ec2Endpoint.empty())
      controller.setAwsEffects(corvane::fakes::makeEc2Effects(ec2Endpoint, region, accessKey, secretKey));
    if (!info.empty())
      writeWhole(info, Json{{"port", controller.port()},
                            {"address", controller.address()},
                            {"ca_file", controller.caFile()}}
                           .dump());
    std::cout << "port=" << controller.port() << " ca=" << controller.caFile() << std::endl;

    int sig = 0;
    sigwait(&stopSignals, &sig);
    controller.stop();

    if (!record.empty()) {
      Json requests = Json::array();
      for (const auto& r : controller.requests())
        requests.push_back(Json{{"method", r.method},
                                {"path", r.path},
                                {"query", fieldsJson(r.query)},
                                {"form", fieldsJson(r.form)},
                                {"headers", fieldsJson(r.headers)}});
      writeWhole(record, Json{{"requests", requests},
                              {"tls_handshakes", controller.tlsHandshakes()},
                              {"resumed_tls_handshakes", controller.resumedTlsHandshakes()},
                              {"state", controller.state()}}
                             .dump(2));
    }
  } catch (const std::exception& e) {
    std::cerr << "fake_controller: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
