// The single-VPC flow's controller login and action calls against the
// stand-in: exact forms, printed lines, and what a refusal does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "app/single_vpc_controller.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "lib/zelphard_http.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::app {
namespace {

using fakes::RecordedRequest;
using Names = std::vector<std::string>;

constexpr const char* kPassword = "v1-Secret-pw";

// Each test starts with a fake controller that knows one user and one account and has one session
// open, and with a clock fixed at one moment, so printed lines can be compared as whole strings.
// Opening the session this way records no request, so requests() holds just what the test itself
// sends.
class ActionCallsTest : public fakes::StandInBase, public ::testing::Test {
 protected:
  ActionCallsTest() {
    // 2026-12-17 03:04:05.000123 local time, whatever the zone.
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 stand for December 2026.
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 17;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    // A negative value lets mktime work out whether daylight saving applies in the local zone. A
    // fixed 0 or 1 could shift the hour, and the expected 03:04:05 would no longer match.
    tm.tm_isdst = -1;
    // mktime knows whole seconds only, so the microseconds are added afterwards; they show up as
    // .000123 in the printed stamp.
    now_ = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(123);
    time_->set(now_);
    controller_->setUser("admin", kPassword);
    controller_->addAccount({{"account_name", "acct"}});
    cid_ = controller_->openSession();
    url_ = controller_->v1Url();
  }

  // Needs at least one recorded request, since back() on an empty list is undefined. The result is
  // a copy, so a later call does not change it.
  RecordedRequest last() const { return controller_->requests().back(); }

  std::chrono::system_clock::time_point now_;
  std::string cid_;
  std::string url_;
};

TEST_F(ActionCallsTest, LoginReturnsTheSessionIdAndPrintsNothing) {
  const std::string cid = get_tessaro_cid(controller_->address(), "admin", kPassword);
  // The fixture opened a session already, so the one made by this login is the last in the list.
  EXPECT_EQ(controller_->sessions().back(), cid);
  EXPECT_EQ(last().path, "/v1/api");
  EXPECT_EQ(last().form,
            (fakes::Fields{{"action", "login"}, {"username", "admin"}, {"password", kPassword}}));
  EXPECT_EQ(out_->text(), "");
}

TEST_F(ActionCallsTest, LoginWithoutSessionIdPrintsLoginFailedAndEndsWithStatus0) {
  // The first case leaves the controller alone and relies on the wrong password below; the other
  // two replace its next answer. The list "[1]" is valid JSON but has no CID field to read, so it
  // must end like a refusal and not as a parse error.
  struct Case {
    const char* name;
    std::function<void(fakes::FakeController&)> fault;
  } cases[] = {
      {"wrong password", [](fakes::FakeController&) {}},
      {"html page", [](fakes::FakeController& c) { c.answerNextWithHtml(); }},
      {"json list", [](fakes::FakeController& c) { c.answerNext(200, "application/json", "[1]"); }},
  };
  for (const Case& c : cases) {
    // A capture of its own for each case keeps the text of earlier cases out of the comparison.
    fakes::StdoutCapture out;
    c.fault(*controller_);
    try {
      get_tessaro_cid(controller_->address(), "admin", "not-the-password");
      FAIL() << c.name;
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.status, 0) << c.name;
    }
    EXPECT_EQ(out.text(), "2026-12-17 03:04:05.000123 Login failed\n") << c.name;
  }
}

TEST_F(ActionCallsTest, LoginTakesTheSessionIdWhateverTheHttpStatus) {
  // Only the CID in the body decides: a status of 500 does not turn this reply into a failed
  // login.
  controller_->answerNext(500, "application/json", R"({"CID": "cid-from-500"})");
  EXPECT_EQ(get_tessaro_cid(controller_->address(), "admin", kPassword), "cid-from-500");
}

// No answer at all is kept apart from a refused login: the transport's error reaches the caller,
// and neither the "Login failed" line nor the exit with status 0 takes place.
TEST_F(ActionCallsTest, UnreachableControllerAtLoginThrowsTheTransportError) {
  controller_->stop();
  EXPECT_THROW(get_tessaro_cid(controller_->address(), "admin", kPassword), http::TransportError);
  EXPECT_EQ(out_->text(), "");
}

TEST_F(ActionCallsTest, ServerCertificateOutsideTheTrustedSetIsRefused) {
  // Trust a CA of our own that did not sign the stand-in's certificate.
  fakes::CertificateAuthority other = fakes::makeCertificateAuthority("some other CA");
  const std::string otherCa = tempDir() + "/other-ca.pem";
  fakes::writePem(otherCa, other.certPem);
  // This transport trusts the other CA alone, so the connection fails while the certificate is
  // checked, before an HTTP request is sent. That is why the controller must have recorded
  // nothing.
  lib::setControllerTransport(http::makeCurlTransport({otherCa}));

  EXPECT_THROW(get_tessaro_cid(controller_->address(), "admin", kPassword), http::TransportError);
  EXPECT_EQ(out_->text(), "");
  EXPECT_TRUE(controller_->requests().empty());
}

TEST_F(ActionCallsTest, DefaultTransportTrustsTheBundleNamedBySslCertFile) {
  const char* saved = std::getenv("SSL_CERT_FILE");
  // The text is copied before setenv runs, because the pointer from getenv may no longer be valid
  // once the variable changes.
  const std::string savedValue = saved ? saved : "";
  // Set before the transport is reset below, so that a transport built from then on finds the fake
  // controller's CA file.
  setenv("SSL_CERT_FILE", controller_->caFile().c_str(), 1);
  lib::setControllerTransport(nullptr);  // the program's own transport

  const std::string cid = get_tessaro_cid(controller_->address(), "admin", kPassword);

  // The pointer is only tested for null here. It tells a variable that was unset, which is removed
  // again, from one that was set to an empty text, which is put back.
  if (saved) setenv("SSL_CERT_FILE", savedValue.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(controller_->sessions().back(), cid);
}

// Each call: the form's field names in order, then the progress line.
TEST_F(ActionCallsTest, FormsCarryTheirFieldsInOrderAndLeaveOutFieldsWithoutValue) {
  // Every form below begins with these four fields; `with` appends the ones that belong to the
  // single action, in the order they must be sent.
  const Names lead = {"CID", "username", "password", "action"};
  auto with = [&](Names tail) {
    Names all = lead;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // An address that is absent and one that is empty are different cases. With std::nullopt,
  // create_spoke_gw leaves out both reuse_eip and eip; with "" it still sends both.
  // enable_spoke_ha sends eip without reuse_eip. Detaching without a transit gateway drops the
  // transit field from the form, yet the progress line still names it, as None.
  struct Case {
    const char* name;
    std::function<void()> call;
    Names fields;
    const char* progress;
  } cases[] = {
      {"create with eip",
       [&] { create_spoke_gw(url_, cid_, "admin", kPassword, "acct", "gw1", "t3.small",
                             "10.0.0.0/24", "vpc-1", "us-east-1", "203.0.113.5", "off"); },
       with({"account_name", "gw_name", "gw_size", "public_subnet", "vpc_id", "region",
             "reuse_eip", "eip", "cloud_type", "insane_mode"}),
       "Deploying new spoke gateway gw1"},
      {"create without eip",
       [&] { create_spoke_gw(url_, cid_, "admin", kPassword, "acct", "gw2", "t3.small",
                             "10.0.1.0/24~~us-east-1b", "vpc-1", "us-east-1", std::nullopt, "on"); },
       with({"account_name", "gw_name", "gw_size", "public_subnet", "vpc_id", "region",
             "cloud_type", "insane_mode"}),
       "Deploying new spoke gateway gw2"},
      {"create with empty eip",
       [&] { create_spoke_gw(url_, cid_, "admin", kPassword, "acct", "gw3", "t3.small",
                             "10.0.2.0/24", "vpc-1", "us-east-1", "", "off"); },
       with({"account_name", "gw_name", "gw_size", "public_subnet", "vpc_id", "region",
             "reuse_eip", "eip", "cloud_type", "insane_mode"}),
       "Deploying new spoke gateway gw3"},
      {"enable ha with eip",
       [&] { enable_spoke_ha(url_, cid_, "admin", kPassword, "acct", "gw1", "10.0.3.0/24",
                             "203.0.113.6"); },
       with({"account_name", "gw_name", "public_subnet", "eip"}),
       "Enabling HA on spoke gateway gw1"},
      {"enable ha without eip",
       [&] { enable_spoke_ha(url_, cid_, "admin", kPassword, "acct", "gw2", "10.0.4.0/24",
                             std::nullopt); },
       with({"account_name", "gw_name", "public_subnet"}),
       "Enabling HA on spoke gateway gw2"},
      {"disable ha", [&] { disable_spoke_ha(url_, cid_, "admin", kPassword, "gw2"); },
       with({"gw_name"}), "Disabling HA on spoke gateway gw2"},
      {"snat", [&] { enable_single_ip_snat(url_, cid_, "admin", kPassword, "acct", "gw1"); },
       with({"account_name", "gateway_name"}), "Enabling Single IP SNAT on spoke gateway gw1"},
      {"fqdn", [&] { enable_egress_fqdn_discovery(url_, cid_, "admin", kPassword, "gw1"); },
       with({"gateway_name"}), "Enabling Egress FQDN Discovery on spoke gateway gw1"},
      {"attach transit",
       [&] { attach_spoke_to_transit_gw(url_, cid_, "admin", kPassword, "gw1", "transit-1"); },
       with({"spoke_gw", "transit_gw"}), "Attaching spoke gateway gw1 to transit gateway transit-1"},
      {"attach domain",
       [&] { attach_spoke_to_domain(url_, cid_, "admin", kPassword, "gw1", "prod"); },
       with({"domain_name", "attachment_name"}), "Attaching spoke gw1 to network domain prod"},
      {"detach without transit",
       [&] { detach_spoke_from_transit_gw(url_, cid_, "admin", kPassword, "gw1", std::nullopt); },
       with({"spoke_gw"}), "Detaching spoke gateway gw1 from transit gateway None"},
      {"delete", [&] { delete_existing_spoke(url_, cid_, "admin", kPassword, "gw3"); },
       with({"cloud_type", "gw_name"}), "Deleting existing spoke gateway gw3"},
  };
  // The returned values and the reply line's wording are not checked, so a case does not depend on
  // whether the controller accepts the action in its current state.
  for (const Case& c : cases) {
    fakes::StdoutCapture out;
    c.call();
    const RecordedRequest r = last();
    EXPECT_EQ(r.method, "POST") << c.name;
    EXPECT_EQ(r.path, "/v1/api") << c.name;
    // The fields, password included, must travel in the body and not in the URL.
    EXPECT_TRUE(r.query.empty()) << c.name;
    // The vectors are compared element by element, so a changed order fails as much as a missing
    // or extra field.
    EXPECT_EQ(r.formNames(), c.fields) << c.name;
    EXPECT_EQ(r.formValue("CID"), cid_) << c.name;
    EXPECT_EQ(r.formValue("password"), kPassword) << c.name;
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded") << c.name;
    const std::string text = out.text();
    // Cuts the text at its first line break, which leaves the progress line alone.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              std::string("2026-12-17 03:04:05.000123 ") + c.progress)
        << c.name;
    // Looks through the whole text, the printed reply included, for the password and the session
    // id.
    EXPECT_TRUE(fakes::holdsNone(text, {kPassword, cid_})) << c.name;
  }
}

// Checks values where the form differs from what the arguments or function names suggest:
// cloud_type is "1" though no argument gives it, the gateway name goes out as attachment_name when
// a domain is attached, and delete_existing_spoke sends the action delete_container.
TEST_F(ActionCallsTest, FixedValuesAndNamesGoWhereTheControllerExpectsThem) {
  create_spoke_gw(url_, cid_, "admin", kPassword, "acct", "gw1", "t3.small", "10.0.0.0/24",
                  "vpc-1", "us-east-1", "203.0.113.5", "off");
  RecordedRequest r = last();
  EXPECT_EQ(r.formValue("action"), "create_spoke_gw");
  EXPECT_EQ(r.formValue("reuse_eip"), "on");
  EXPECT_EQ(r.formValue("eip"), "203.0.113.5");
  EXPECT_EQ(r.formValue("cloud_type"), "1");
  attach_spoke_to_domain(url_, cid_, "admin", kPassword, "gw1", "prod");
  r = last();
  EXPECT_EQ(r.formValue("action"), "associate_attachment_to_multi_cloud_security_domain");
  EXPECT_EQ(r.formValue("domain_name"), "prod");
  EXPECT_EQ(r.formValue("attachment_name"), "gw1");
  delete_existing_spoke(url_, cid_, "admin", kPassword, "gw1");
  r = last();
  EXPECT_EQ(r.formValue("action"), "delete_container");
  EXPECT_EQ(r.formValue("cloud_type"), "1");
  EXPECT_EQ(r.formValue("gw_name"), "gw1");
}

// Mend: the calls still print the reply as they always did, and also say
// whether the controller accepted the action.
TEST_F(ActionCallsTest, ReplyLineIsPrintedAndAcceptanceIsReturned) {
  EXPECT_TRUE(create_spoke_gw(url_, cid_, "admin", kPassword, "acct", "gw1", "t3.small",
                              "10.0.0.0/24", "vpc-1", "us-east-1", std::nullopt, "off"));
  // The reply is printed in Python's notation, with True and single quotes, and not as the JSON
  // that came in.
  EXPECT_EQ(out_->text(),
            "2026-12-17 03:04:05.000123 Deploying new spoke gateway gw1\n"
            "2026-12-17 03:04:05.000123 {'return': True, 'results': 'Successfully created spoke "
            "gateway gw1.'}\n");
  ASSERT_TRUE(controller_->gateway("gw1").has_value());
  EXPECT_EQ((*controller_->gateway("gw1"))["vpc_size"], "t3.small");

  // A second capture, so the lines of the create call above are not part of the text compared
  // below.
  fakes::StdoutCapture out;
  // The refusal is tied to the action name sent in the form, enable_snat, which differs from the
  // function's name.
  controller_->refuseNext("enable_snat", "Gateway is busy");
  EXPECT_FALSE(enable_single_ip_snat(url_, cid_, "admin", kPassword, "acct", "gw1"));
  EXPECT_EQ(out.text(),
            "2026-12-17 03:04:05.000123 Enabling Single IP SNAT on spoke gateway gw1\n"
            "2026-12-17 03:04:05.000123 {'return': False, 'reason': 'Gateway is busy'}\n");
}

TEST_F(ActionCallsTest, ErrorStatusWithJsonBodyIsPrintedLikeAnyReply) {
  // With a JSON body the HTTP status plays no part: the 502 reply is printed, and its `return`
  // field gives the false result.
  controller_->answerNext(502, "application/json", R"({"return": false, "reason": "upstream"})");
  EXPECT_FALSE(disable_spoke_ha(url_, cid_, "admin", kPassword, "gw9"));
  EXPECT_EQ(out_->text(),
            "2026-12-17 03:04:05.000123 Disabling HA on spoke gateway gw9\n"
            "2026-12-17 03:04:05.000123 {'return': False, 'reason': 'upstream'}\n");
}

// The progress line is printed before the request goes out, so it is there even though parsing the
// reply then throws and no reply line follows. An empty body fails too, despite status 200 and a
// JSON content type.
TEST_F(ActionCallsTest, ReplyThatIsNotJsonFailsAfterTheProgressLine) {
  struct Case {
    const char* name;
    std::function<void(fakes::FakeController&)> fault;
  } cases[] = {
      {"html page", [](fakes::FakeController& c) { c.answerNextWithHtml(); }},
      {"empty body", [](fakes::FakeController& c) { c.answerNext(200, "application/json", ""); }},
  };
  for (const Case& c : cases) {
    fakes::StdoutCapture out;
    c.fault(*controller_);
    EXPECT_THROW(enable_egress_fqdn_discovery(url_, cid_, "admin", kPassword, "gw1"), ValueError)
        << c.name;
    EXPECT_EQ(out.text(),
              "2026-12-17 03:04:05.000123 Enabling Egress FQDN Discovery on spoke gateway gw1\n")
        << c.name;
  }
}

TEST_F(ActionCallsTest, UnreachableControllerFailsAfterTheProgressLine) {
  controller_->stop();
  try {
    attach_spoke_to_transit_gw(url_, cid_, "admin", kPassword, "gw1", "transit-1");
    // Reached only if the call returned without throwing, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const http::TransportError& e) {
    // The action and the gateway lead the text; the password never shows.
    EXPECT_EQ(std::string(e.what()).rfind("attach_spoke_to_transit_gw for spoke gateway gw1 got no answer from the "
                                          "controller: POST " + url_ + ": ", 0),
              0u)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find(kPassword), std::string::npos);
  }
  EXPECT_EQ(out_->text(),
            "2026-12-17 03:04:05.000123 Attaching spoke gateway gw1 to transit gateway transit-1\n");
}

TEST_F(ActionCallsTest, ProgressLineLeavesOutZeroMicroseconds) {
  // Cutting the time down to whole seconds leaves zero microseconds, and the stamp then ends after
  // the seconds instead of showing .000000.
  time_->set(std::chrono::floor<std::chrono::seconds>(now_));
  delete_existing_spoke(url_, cid_, "admin", kPassword, "nothing");
  // The first 46 characters are 19 of stamp, one space and 26 of message, enough to show that no
  // fraction stands between them. The gateway need not exist, as the line comes before the reply.
  EXPECT_EQ(out_->text().substr(0, 46), "2026-12-17 03:04:05 Deleting existing spoke ga");
}

}  // namespace
}  // namespace corvane::app
