// Controller replies as the program handles them: the input is the body of
// every reply (first with HTTP status 200, then 500) to the login, the
// account look-ups and creation of the configuration-driven mode, and the
// action calls and gateway look-ups of the single-VPC flow, which print each
// reply. Bad input must end in corvane::Error or an orderly ProcessExit,
// nothing else.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/single_vpc_controller.hpp"
#include "fuzz_support.hpp"
#include "lib/yorvick.hpp"
#include "lib/zelphard.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"

using namespace corvane;

namespace {

class ReplyingController : public http::Transport {
 public:
  http::Response send(const http::Request&) override { return response; }
  http::Response response;
};

class NoSleep : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds) override {}
};

std::shared_ptr<ReplyingController> controller;

template <class F>
void expectingErrors(F&& f) {
  try {
    f();
  } catch (const Error&) {
  } catch (const ProcessExit&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  controller = std::make_shared<ReplyingController>();
  lib::setControllerTransport(controller);
  setSleeper(std::make_shared<NoSleep>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string url = "https://10.0.0.1/v1/api";
  const std::string cid = "cid-1", user = "admin", pw = "pw";
  for (int status : {200, 500}) {
    controller->response = http::Response{status, {{"Content-Type", "application/json"}}, body};
    expectingErrors([&] { (void)lib::getCid("10.0.0.1", user, pw); });
    expectingErrors([&] {
      (void)lib::handleControllerApiFailure(lib::parseReply(controller->response));
    });
    const lib::ControllerSession session{"10.0.0.1", cid, false};
    lib::AccountSettings account;
    account.aws_account_name = "acct";
    account.aws_account_id = "012345678901";
    account.ctrl_role_app = "app";
    account.ctrl_role_ec2 = "ec2";
    expectingErrors([&] {
      const lib::TqvRole roles = lib::set_tqv_role(account, session);
      if (!lib::is_account_exist("acct", true, session))
        lib::create_role_base_account("acct", account.aws_account_id, roles, session);
    });
    expectingErrors([&] { (void)app::get_tessaro_cid("10.0.0.1", user, pw); });
    expectingErrors([&] {
      (void)app::create_spoke_gw(url, cid, user, pw, "acct", "spoke", "t3.small", "10.0.0.0/24",
                                 "vpc-1", "us-east-1", "1.2.3.4", "off");
    });
    expectingErrors([&] { (void)app::enable_single_ip_snat(url, cid, user, pw, "acct", "spoke"); });
    expectingErrors([&] { (void)app::delete_existing_spoke(url, cid, user, pw, "spoke"); });
    expectingErrors([&] { (void)app::get_existing_gw_info(url, cid, user, pw, "vpc-1"); });
    expectingErrors([&] {
      app::backup_spoke_gw(url, cid, user, pw, "spoke", fuzz::scratchDir() + "/gw");
    });
  }
  return 0;
}
