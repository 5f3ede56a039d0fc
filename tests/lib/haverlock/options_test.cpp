// Reading the global and per-account options of a multi-account configuration.
#include <gtest/gtest.h>

#include "core/logging/logging_fixture.hpp"
#include "core/ravelund.hpp"
#include "lib/haverlock.hpp"

using namespace corvane;
using corvane::lib::Common;
using Json = nlohmann::ordered_json;

namespace {

// Builds a configuration that reads without an error; the tests change a copy of it, or of the
// account record, and pass it to the option readers of Common. A reader fills a flat object given
// by the caller, and the tests check that object, the messages in err_ and the run's status. Two
// kinds of bad input are kept apart: a wrong value is logged and reading goes on, while a missing
// required key throws KeyError and leaves the fields already written. Most boolean options are
// left out here, so that their default shows.
Json document() {
  return Json::parse(R"({
    "id": "fennimar",
    "config": {"import_resources": true, "natgw_backup_dir": "backups"},
    "tessaro": {"tf_controller_access": {"mode": "ENV", "alias": "ctl"}},
    "terraform": {"tf_cloud": false, "module_name": "spokes", "terraform_version": "1.2.3",
                  "tessaro_provider": 3.1, "aws_provider": 5},
    "account_info": []})");
}

Json account() {
  // Covers the kinds of value the reader has to convert: a name with blanks around it, a boolean,
  // a null and a text in mixed case. "onboard_account" and "enable_spoke_egress" are left out
  // because they are optional.
  return Json::parse(R"({"account_id": 123456789012, "account_name": "  prod  ", "hpe": true,
                         "max_hpe_performance": null, "spoke_ha": "False", "spoke_gw_size": "c5.xlarge"})");
}

class OptionsTest : public corvane::testing::FreshLoggingTest {
 protected:
  void SetUp() override {
    FreshLoggingTest::SetUp();
    Common::initLogLocation(Json{{"log_output_path", "run"}});
  }
  // The whole console line with its line end, so that several messages can be joined and compared
  // in order.
  std::string invalid(const char* scope, const char* name) {
    return std::string("Invalid ") + scope + " option " + name + ". Valid input is True or False.\n";
  }
};

TEST_F(OptionsTest, GlobalOptionsDefaultToFalseAndCopyTheSections) {
  Json yaml = Json::object();
  Common::readGlobalConfigOption(document(), yaml);
  // The twelve checked options come first, in a fixed order, then the copied settings.
  // "natgw_backup_dir" is stored as "natgw_backups_dir". The three versions become text with
  // quotes inside the value, whatever kind they had: the number 3.1 is stored as "3.1" including
  // its quotes, and 5 as "5" in the same way.
  EXPECT_EQ(yaml.dump(),
            R"({"configure_gw_name":false,"configure_spoke_advertisement":false,"add_vpc_cidr":false,)"
            R"("filter_vgw_routes":false,"filter_tgw_routes":false,"configure_gw_lb_ep":false,)"
            R"("configure_transit_gw_egress":false,"configure_spoke_gw_hs":false,"migrate_natgw_eip":false,)"
            R"("deploy_2_spokes_only":false,"deploy_dummy_spokes":false,"migrate_natgw_one_spoke_per_az":false,)"
            R"("import_resources":true,"natgw_backups_dir":"backups","tf_controller_access":{"mode":"ENV","alias":"ctl"},)"
            R"("tf_cloud":false,"module_name":"spokes","terraform_version":"\"1.2.3\"",)"
            R"("tessaro_provider":"\"3.1\"","aws_provider":"\"5\""})");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(core::ravelund().getStatus(), 0);
}

TEST_F(OptionsTest, InvalidGlobalOptionsAreLoggedInTableOrderAndStoredUnchanged) {
  Json doc = document();
  // Set in another order than the reader's own, so the order of the messages shows that the reader
  // follows its table and not the document.
  doc["config"]["migrate_natgw_eip"] = "yes";
  doc["config"]["add_vpc_cidr"] = 1;
  // A null is a present value of the wrong kind: it is reported and stays null, where a missing
  // key would silently become false.
  doc["config"]["filter_tgw_routes"] = nullptr;
  doc["config"]["configure_gw_name"] = true;
  Json yaml = Json::object();
  Common::readGlobalConfigOption(doc, yaml);
  EXPECT_EQ(err_.str(), invalid("Global", "add_vpc_cidr") + invalid("Global", "filter_tgw_routes") +
                            invalid("Global", "migrate_natgw_eip"));
  // A bad value is stored as it was given. The message and the status are the signs of it, as the
  // call itself returns normally.
  EXPECT_EQ(yaml["migrate_natgw_eip"], "yes");
  EXPECT_EQ(yaml["add_vpc_cidr"], 1);
  EXPECT_TRUE(yaml["filter_tgw_routes"].is_null());
  EXPECT_EQ(yaml["configure_gw_name"], true);
  EXPECT_EQ(core::ravelund().getStatus(), 40);
}

TEST_F(OptionsTest, MissingRequiredGlobalKeyFailsAfterTheChecks) {
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    const char* key;
  };
  const Case cases[] = {
      {"no tessaro section", [](Json& d) { d.erase("tessaro"); }, "tessaro"},
      {"no config section", [](Json& d) { d.erase("config"); }, "config"},
      {"no backup dir", [](Json& d) { d["config"].erase("natgw_backup_dir"); }, "natgw_backup_dir"},
      {"no aws provider", [](Json& d) { d["terraform"].erase("aws_provider"); }, "aws_provider"},
  };
  for (const auto& c : cases) {
    err_.str("");
    Json doc = document();
    // A bad value planted to show that the checks ran before the missing key was met. It has to be
    // set before spoil, because operator[] would create an erased "config" section again.
    doc["config"]["deploy_dummy_spokes"] = "no";
    c.spoil(doc);
    Json yaml = Json::object();
    try {
      Common::readGlobalConfigOption(doc, yaml);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const KeyError& e) {
      EXPECT_EQ(e.key(), c.key) << c.name;
    }
    // Without the "config" section the planted value is gone too, so there is no message to
    // expect.
    if (std::string(c.key) != "config") {
      EXPECT_EQ(err_.str(), invalid("Global", "deploy_dummy_spokes")) << c.name;
      EXPECT_EQ(yaml["import_resources"], true) << c.name;
    }
  }
}

TEST_F(OptionsTest, AccountOptionsAreAddedToTheCopy) {
  // Holds a key already, to show that the account's options are added behind the existing ones and
  // replace none of them.
  Json yaml = Json{{"configure_gw_name", false}};
  Common::readAccountOption(account(), yaml);
  // The name is trimmed. The boolean true becomes the text "true" and "False" becomes "false", but
  // null stays null and does not turn into text. The missing "onboard_account" is stored as false.
  EXPECT_EQ(yaml.dump(),
            R"({"configure_gw_name":false,"onboard_account":false,"account_name":"prod","hpe":"true",)"
            R"("max_hpe_performance":null,"spoke_ha":"false","spoke_gw_size":"c5.xlarge"})");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(OptionsTest, AccountOptionsTable) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* field;
    Json value;  // null with absent = true: no field
    bool absent;
    std::string error;
  };
  // A blank or empty name falls back to "aws-" and the account id. A missing name is logged and
  // leaves no field, while a null or numeric one is logged and stored unchanged. The egress flag
  // has no default: left out, it adds no field. "onboard_account" is copied without a check, so
  // "sure" passes with no message.
  const Case cases[] = {
      {"blank name becomes aws- and the id", [](Json& a) { a["account_name"] = " \t"; }, "account_name",
       "aws-123456789012", false, ""},
      {"empty name", [](Json& a) { a["account_name"] = ""; }, "account_name", "aws-123456789012", false, ""},
      {"no name", [](Json& a) { a.erase("account_name"); }, "account_name", nullptr, true,
       "**Error** missing account_name attribute\n"},
      {"name with no value", [](Json& a) { a["account_name"] = nullptr; }, "account_name", nullptr, false,
       "**Error** account_name must be a string\n"},
      {"numeric name", [](Json& a) { a["account_name"] = 42; }, "account_name", 42, false,
       "**Error** account_name must be a string\n"},
      {"no egress flag", [](Json&) {}, "enable_spoke_egress", nullptr, true, ""},
      {"egress flag as text", [](Json& a) { a["enable_spoke_egress"] = "true"; }, "enable_spoke_egress", "true",
       false, "Invalid account option enable_spoke_egress. Valid input is True or False.\n"},
      {"egress flag", [](Json& a) { a["enable_spoke_egress"] = true; }, "enable_spoke_egress", true, false, ""},
      {"onboard copied unchecked", [](Json& a) { a["onboard_account"] = "sure"; }, "onboard_account", "sure",
       false, ""},
      {"max performance lowered", [](Json& a) { a["max_hpe_performance"] = "TRUE"; }, "max_hpe_performance",
       "true", false, ""},
      {"number in lower-cased field", [](Json& a) { a["hpe"] = 1; }, "hpe", "1", false, ""},
  };
  for (const auto& c : cases) {
    err_.str("");
    Json acc = account();
    c.change(acc);
    // Starts empty for each case, so a field found later can only come from this call.
    Json yaml = Json::object();
    Common::readAccountOption(acc, yaml);
    if (c.absent) {
      // Uses contains() because operator[] would add the missing field as null and hide the
      // difference between absent and null.
      EXPECT_FALSE(yaml.contains(c.field)) << c.name;
    } else {
      EXPECT_EQ(yaml[c.field], c.value) << c.name;
    }
    // An empty expected text means that nothing at all may be logged.
    EXPECT_EQ(err_.str(), c.error) << c.name;
  }
}

TEST_F(OptionsTest, MissingAccountKeys) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* key;
  };
  // The account id is needed just for the fallback name, so the first case has to blank the name
  // as well. "max_hpe_performance" may be null, as in the account record, but its key must be
  // there.
  const Case cases[] = {
      {"blank name and no id", [](Json& a) { a["account_name"] = " "; a.erase("account_id"); }, "account_id"},
      {"no hpe", [](Json& a) { a.erase("hpe"); }, "hpe"},
      {"no max performance key", [](Json& a) { a.erase("max_hpe_performance"); }, "max_hpe_performance"},
      {"no spoke_ha", [](Json& a) { a.erase("spoke_ha"); }, "spoke_ha"},
      {"no size", [](Json& a) { a.erase("spoke_gw_size"); }, "spoke_gw_size"},
  };
  for (const auto& c : cases) {
    Json acc = account();
    c.change(acc);
    Json yaml = Json::object();
    try {
      Common::readAccountOption(acc, yaml);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const KeyError& e) {
      EXPECT_EQ(e.key(), c.key) << c.name;
    }
    EXPECT_EQ(yaml["onboard_account"], false) << c.name;  // fields before the failure stay
  }
}

TEST_F(OptionsTest, ValidatorsLogOnlyForTheWrongKind) {
  Common::validateString("Global", "gw_name", "ok");
  Common::validateBoolean("Global", "add_vpc_cidr", false);
  EXPECT_EQ(err_.str(), "");
  // Checked before the wrong call, to show that valid values leave the status at 0.
  EXPECT_EQ(core::ravelund().getStatus(), 0);
  // The number 7 is logged as an error and not thrown, so the run goes on and the status of 40
  // keeps the trace.
  Common::validateString("Global", "gw_name", 7);
  EXPECT_EQ(err_.str(), "Invalid Global option gw_name. Valid input is a string\n");
  EXPECT_EQ(core::ravelund().getStatus(), 40);
}

}  // namespace
