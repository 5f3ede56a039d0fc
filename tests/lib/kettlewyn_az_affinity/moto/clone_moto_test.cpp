// The AZ clone on moto (the project's patched server): a NAT-reaching table
// shared by three AZs and a main table with implicit subnets in two AZs are
// split per AZ with the exact EC2 requests, recorded in memento.json as the
// work goes, resumed, and undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "commands/brisolde_store.hpp"
#include "commands/history.hpp"
#include "commands/memento.hpp"
#include "core/Globals.hpp"
#include "fakes/dry_run.hpp"
#include "fakes/ec2_only_clients.hpp"
#include "fakes/moto/moto_clients.hpp"
#include "fakes/moto/moto_server.hpp"
#include "fakes/s3mem/log_capture.hpp"
#include "lib/kettlewyn_az_affinity/calvoris.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

namespace fs = std::filesystem;
using fakes::xmlText;
using Json = nlohmann::ordered_json;

fakes::MotoServer& cloneMoto() {
  static fakes::MotoServer server({}, fakes::MotoServer::Flavor::Patched);
  return server;
}

// Records every changing request ("Action k=v k=v", parameters in the order
// sent) and refuses the actions named in `refuse`. With `killAfter` set, the
// process ends (ProcessExit, as a kill would) right after that changing
// request (from 1) is carried out, before its answer is read.
class RecordingCaller : public aws::QueryCaller {
 public:
  explicit RecordingCaller(std::shared_ptr<aws::QueryCaller> inner) : inner_(std::move(inner)) {}
  aws::QueryReply call(const std::string& action, const aws::QueryParams& params, bool idempotent) override {
    const bool changing = !action.starts_with("Describe");
    if (changing) {
      std::string line = action;
      for (const auto& [k, v] : params) {
        if (k != "Action" && k != "Version") line += " " + k + "=" + v;
      }
      calls.push_back(line);
    }
    if (refuse.count(action))
      throw aws::AwsError("ec2", action, 400, "InvalidParameterValue", "refused by the test", "r");
    aws::QueryReply reply = inner_->call(action, params, idempotent);
    if (changing && killAfter > 0 && static_cast<int>(calls.size()) == killAfter) throw ProcessExit{137};
    return reply;
  }
  std::vector<std::string> calls;
  std::set<std::string> refuse;
  int killAfter = 0;

 private:
  std::shared_ptr<aws::QueryCaller> inner_;
};

// A store over the memento history whose write number `killAt` (from 1)
// ends the process right after it is written, as a kill would.
class KillingStore : public commands::brisolde::CloneMementoStore {
 public:
  int writes = 0;
  int killAt = 0;
  int failAt = 0;  // this write raises an ordinary error instead of writing
  void replace_last(const RouteTableAzCloneMemento& m) override {
    ++writes;
    if (writes == failAt) throw Error("store refused the record");
    CloneMementoStore::replace_last(m);
    if (writes == killAt) throw ProcessExit{137};
  }
};

class AzCloneMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    cloneMoto().reset();
    dir_ = fs::temp_directory_path() /
           ("corvane-clone-moto-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    newProcess();
    seed();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    resetProcessState();
  }

  // Fresh process state bound to the step folder, as a new run starts.
  void newProcess() {
    resetProcessState();
    commands::registerAllMementos();
    aws::setAwsContext({nullptr, aws::fixedEnvironment(cloneMoto().awsEnvironment())});
    raw_ = aws::Session::fromDefaultChain()->queryCaller("ec2", "eu-west-1");
    recorder_ = std::make_shared<RecordingCaller>(raw_);
    ec2_ = std::make_shared<aws::Ec2Client>(recorder_);
    core::Globals::aws_client_manager = std::make_shared<fakes::Ec2OnlyClients>(ec2_);
    commands::MementoHistory::init(folder());
    log_.start();
  }
  std::string folder() const { return (dir_ / "3_az_affinity").string(); }

  std::string raw(const std::string& action, const aws::QueryParams& params, const std::string& idElement) {
    return xmlText(raw_->call(action, params, false).body, idElement);
  }
  std::string subnet(const std::string& cidr, const std::string& az) {
    const std::string id = raw("CreateSubnet", {{"VpcId", vpc_}, {"CidrBlock", cidr}, {"AvailabilityZone", "eu-west-1" + az}},
                               "subnetId");
    names_[id] = "sub-" + az + "-" + cidr.substr(5, 2);
    return id;
  }

  // VPC with a NAT gateway N; table S (tags Name "shared", "team", routes
  // 0.0.0.0/0 and 10.50.0.0/16 to N, ::/0 to the igw, the S3 gateway
  // endpoint) shared by subnets in a, b, c, b; the main table with
  // 0.0.0.0/0 to N and two implicit subnets in a and b.
  void seed() {
    sharedSubnets_.clear();
    assoc_.clear();
    vpc_ = raw("CreateVpc", {{"CidrBlock", "10.0.0.0/16"}}, "vpcId");
    const std::string igw = raw("CreateInternetGateway", {}, "internetGatewayId");
    raw("AttachInternetGateway", {{"InternetGatewayId", igw}, {"VpcId", vpc_}}, "return");
    const std::string pub = subnet("10.0.90.0/24", "a");
    const std::string alloc = raw("AllocateAddress", {{"Domain", "vpc"}}, "allocationId");
    nat_ = raw("CreateNatGateway", {{"SubnetId", pub}, {"AllocationId", alloc}}, "natGatewayId");
    shared_ = raw("CreateRouteTable",
                  {{"VpcId", vpc_},
                   {"TagSpecification.1.ResourceType", "route-table"},
                   {"TagSpecification.1.Tag.1.Key", "Name"},
                   {"TagSpecification.1.Tag.1.Value", "shared"},
                   {"TagSpecification.1.Tag.2.Key", "aws:cloudformation:stack-name"},
                   {"TagSpecification.1.Tag.2.Value", "stack-1"},
                   {"TagSpecification.1.Tag.3.Key", "team"},
                   {"TagSpecification.1.Tag.3.Value", "blue"}},
                  "routeTableId");
    raw("CreateRoute", {{"RouteTableId", shared_}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", nat_}}, "return");
    raw("CreateRoute", {{"RouteTableId", shared_}, {"DestinationCidrBlock", "10.50.0.0/16"}, {"NatGatewayId", nat_}},
        "return");
    raw("CreateRoute", {{"RouteTableId", shared_}, {"DestinationIpv6CidrBlock", "::/0"}, {"GatewayId", igw}}, "return");
    endpoint_ = raw("CreateVpcEndpoint",
                    {{"VpcId", vpc_}, {"VpcEndpointType", "Gateway"}, {"ServiceName", "com.amazonaws.eu-west-1.s3"},
                     {"RouteTableId.1", shared_}},
                    "vpcEndpointId");
    for (const auto& [cidr, az] : std::vector<std::pair<std::string, std::string>>{
             {"10.0.11.0/24", "a"}, {"10.0.12.0/24", "b"}, {"10.0.13.0/24", "c"}, {"10.0.14.0/24", "b"}}) {
      const std::string id = subnet(cidr, az);
      sharedSubnets_.push_back(id);
      assoc_[id] = raw("AssociateRouteTable", {{"RouteTableId", shared_}, {"SubnetId", id}}, "associationId");
      names_[assoc_[id]] = "orig-" + names_[id];
    }
    main_ = mainTable();
    raw("CreateRoute", {{"RouteTableId", main_}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"NatGatewayId", nat_}}, "return");
    mainSubnets_ = {subnet("10.0.21.0/24", "a"), subnet("10.0.22.0/24", "b")};
    // The public subnet of the NAT gateway is on a table of its own.
    const std::string pubRtb = raw("CreateRouteTable", {{"VpcId", vpc_}}, "routeTableId");
    raw("CreateRoute", {{"RouteTableId", pubRtb}, {"DestinationCidrBlock", "0.0.0.0/0"}, {"GatewayId", igw}}, "return");
    raw("AssociateRouteTable", {{"RouteTableId", pubRtb}, {"SubnetId", pub}}, "associationId");
    names_[vpc_] = "vpc";
    names_[nat_] = "nat-N";
    names_[igw] = "igw";
    names_[shared_] = "rtb-S";
    names_[main_] = "rtb-main";
    names_[endpoint_] = "vpce-s3";
    recorder_->calls.clear();
  }

  std::string mainTable() {
    const auto tables = ec2_->describeRouteTables(
        {{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_})}}})}});
    for (const Json& t : tables["RouteTables"])
      for (const Json& a : t.value("Associations", Json::array()))
        if (a.value("Main", false)) return t["RouteTableId"];
    return "";
  }

  // Subnet -> the route table it uses (its explicit one, else the main).
  std::map<std::string, std::string> tableOfSubnets() {
    std::map<std::string, std::string> result;
    for (const auto& s : sharedSubnets_) result[s] = main_;
    for (const auto& s : mainSubnets_) result[s] = main_;
    const auto tables = ec2_->describeRouteTables(
        {{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc_})}}})}});
    for (const Json& t : tables["RouteTables"])
      for (const Json& a : t.value("Associations", Json::array()))
        if (a.contains("SubnetId") && result.count(a["SubnetId"])) result[a["SubnetId"]] = t["RouteTableId"];
    return result;
  }

  Json table(const std::string& id) {
    return ec2_->describeRouteTables({{"RouteTableIds", Json::array({id})}})["RouteTables"][0];
  }

  // Ids the test did not make get names in order of first appearance:
  // rtb-1, rtb-2 ... for tables, assoc-1 ... for associations.
  std::string named(std::string text) {
    for (const std::string prefix : {"rtbassoc-", "rtb-"}) {
      std::size_t pos = 0;
      while ((pos = text.find(prefix, pos)) != std::string::npos) {
        std::size_t end = pos + prefix.size();
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
        const std::string id = text.substr(pos, end - pos);
        bool isName = false;
        for (const auto& [k, v] : names_) isName = isName || v == id;
        if (isName) {
          pos = end;
          continue;
        }
        if (!names_.count(id)) {
          const bool isAssoc = prefix == std::string("rtbassoc-");
          names_[id] = (isAssoc ? "assoc-" : "rtb-") + std::to_string(++counters_[prefix]);
        }
        text.replace(pos, id.size(), names_[id]);
        pos += names_[id].size();
      }
    }
    for (const auto& [id, name] : names_) {
      if (id.starts_with("rtb")) continue;
      std::size_t pos = 0;
      while ((pos = text.find(id, pos)) != std::string::npos) {
        text.replace(pos, id.size(), name);
        pos += name.size();
      }
    }
    return text;
  }
  std::vector<std::string> named(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(named(l));
    return out;
  }
  std::vector<std::string> cloneLines() {
    std::vector<std::string> lines;
    for (const auto& r : log_.records())
      if (r.logger == kCalvorisLogger) lines.push_back(named(r.message));
    return lines;
  }

  // True when the record was stored finished.
  bool clone(CloneRecordStore& store) { return RouteTableAzCloneCmd(*ec2_).clone(vpc_, store); }

  fs::path dir_;
  std::shared_ptr<aws::QueryCaller> raw_;
  std::shared_ptr<RecordingCaller> recorder_;
  std::shared_ptr<aws::Ec2Client> ec2_;
  testing::LogCapture log_;
  std::string vpc_, nat_, shared_, main_, endpoint_;
  std::vector<std::string> sharedSubnets_, mainSubnets_;
  std::map<std::string, std::string> assoc_, names_;
  std::map<std::string, int> counters_;
};

TEST_F(AzCloneMoto, SharedTableSplitPerAzWithExactRequestsAndRecord) {
  const auto before = tableOfSubnets();
  commands::brisolde::CloneMementoStore store;
  EXPECT_TRUE(clone(store));

  // Subnet lines name the subnets; the banner comes first.
  const std::string b1 = names_[sharedSubnets_[1]], b2 = names_[sharedSubnets_[3]], c = names_[sharedSubnets_[2]];
  const std::string mb = names_[mainSubnets_[1]];
  EXPECT_EQ(cloneLines(), (std::vector<std::string>{
                              "- Reuse rtb-main (rtb-main) in eu-west-1a",
                              "- Clone rtb-main (rtb-main) into eu-west-1b (tessaro-rtb-main-B)",
                              "  created rtb-1",
                              "  re-associate " + mb + " to rtb-1",
                              "- Reuse rtb-S (shared) in eu-west-1a",
                              "- Clone rtb-S (shared) into eu-west-1b (tessaro-shared-B)",
                              "  created rtb-2",
                              "  re-associate " + b1 + " to rtb-2",
                              "  re-associate " + b2 + " to rtb-2",
                              "- Clone rtb-S (shared) into eu-west-1c (tessaro-shared-C)",
                              "  created rtb-3",
                              "  re-associate " + c + " to rtb-3",
                          }));
  // Tags less "aws:" ones, each destination under its own field, the
  // endpoint joined rather than routed, Associate for an implicit subnet and
  // Replace for an explicit one.
  const std::string tags =
      "CreateRouteTable VpcId=vpc TagSpecification.1.ResourceType=route-table TagSpecification.1.Tag.1.Key=Name ";
  EXPECT_EQ(named(recorder_->calls),
            (std::vector<std::string>{
                tags + "TagSpecification.1.Tag.1.Value=tessaro-rtb-main-B",
                "CreateRoute DestinationCidrBlock=0.0.0.0/0 RouteTableId=rtb-1 NatGatewayId=nat-N",
                "AssociateRouteTable RouteTableId=rtb-1 SubnetId=" + mb,
                tags + "TagSpecification.1.Tag.1.Value=tessaro-shared-B TagSpecification.1.Tag.2.Key=team "
                       "TagSpecification.1.Tag.2.Value=blue",
                "CreateRoute DestinationCidrBlock=0.0.0.0/0 RouteTableId=rtb-2 NatGatewayId=nat-N",
                "CreateRoute DestinationCidrBlock=10.50.0.0/16 RouteTableId=rtb-2 NatGatewayId=nat-N",
                "CreateRoute DestinationIpv6CidrBlock=::/0 RouteTableId=rtb-2 GatewayId=igw",
                "ModifyVpcEndpoint VpcEndpointId=vpce-s3 AddRouteTableId.1=rtb-2",
                "ReplaceRouteTableAssociation RouteTableId=rtb-2 AssociationId=" + names_[assoc_[sharedSubnets_[1]]],
                "ReplaceRouteTableAssociation RouteTableId=rtb-2 AssociationId=" + names_[assoc_[sharedSubnets_[3]]],
                tags + "TagSpecification.1.Tag.1.Value=tessaro-shared-C TagSpecification.1.Tag.2.Key=team "
                       "TagSpecification.1.Tag.2.Value=blue",
                "CreateRoute DestinationCidrBlock=0.0.0.0/0 RouteTableId=rtb-3 NatGatewayId=nat-N",
                "CreateRoute DestinationCidrBlock=10.50.0.0/16 RouteTableId=rtb-3 NatGatewayId=nat-N",
                "CreateRoute DestinationIpv6CidrBlock=::/0 RouteTableId=rtb-3 GatewayId=igw",
                "ModifyVpcEndpoint VpcEndpointId=vpce-s3 AddRouteTableId.1=rtb-3",
                "ReplaceRouteTableAssociation RouteTableId=rtb-3 AssociationId=" + names_[assoc_[sharedSubnets_[2]]],
            }));

  // The clone tables carry the endpoint's prefix-list route like the source.
  const Json shared = table(shared_);
  bool reservedTag = false;
  for (const Json& t : shared["Tags"]) reservedTag = reservedTag || t["Key"] == "aws:cloudformation:stack-name";
  EXPECT_TRUE(reservedTag) << "the source holds the tag the copies leave out";
  std::string prefixList;
  for (const Json& r : shared["Routes"])
    if (r.contains("DestinationPrefixListId")) prefixList = r["DestinationPrefixListId"];
  ASSERT_FALSE(prefixList.empty());
  for (const auto& [id, name] : names_) {
    if (name != "rtb-2" && name != "rtb-3") continue;
    bool found = false;
    const Json clone = table(id);
    for (const Json& r : clone["Routes"])
      found = found || (r.value("DestinationPrefixListId", "") == prefixList && r.value("GatewayId", "") == endpoint_);
    EXPECT_TRUE(found) << name;
  }

  // The record, exactly as memento.json holds it.
  std::ifstream in(folder() + "/memento.json");
  const Json stored = Json::parse(in);
  const std::string storedText = named(stored.dump(2));
  EXPECT_EQ(storedText, named(Json::parse(R"([
  {
    "classname": "RouteTableAzCloneMemento",
    "attributes": {
      "rtbChanges": [
        {"rtbId": "rtb-main", "cloneRtbId": "rtb-1",
         "associations": [{"assocId": "assoc-1", "subnetId": ")" + mainSubnets_[1] + R"(", "explicit": false}]},
        {"rtbId": "rtb-S", "cloneRtbId": "rtb-2",
         "associations": [{"assocId": "assoc-2", "subnetId": ")" + sharedSubnets_[1] + R"(", "explicit": true},
                          {"assocId": "assoc-3", "subnetId": ")" + sharedSubnets_[3] + R"(", "explicit": true}]},
        {"rtbId": "rtb-S", "cloneRtbId": "rtb-3",
         "associations": [{"assocId": "assoc-4", "subnetId": ")" + sharedSubnets_[2] + R"(", "explicit": true}]}
      ],
      "completed": true
    },
    "CmdBegin": false
  }
])").dump(2)));

  // The record undoes it all, first change first: every subnet back on its
  // table, every clone gone.
  recorder_->calls.clear();
  log_.clear();
  commands::MementoHistory::restore_last();
  EXPECT_EQ(tableOfSubnets(), before);
  const auto undo = named(recorder_->calls);
  ASSERT_EQ(undo.size(), 7u) << ::testing::PrintToString(undo);
  EXPECT_TRUE(undo[0].starts_with("DisassociateRouteTable AssociationId=assoc-1")) << undo[0];
  EXPECT_EQ(undo[1], "DeleteRouteTable RouteTableId=rtb-1");
  EXPECT_EQ(undo[2], "ReplaceRouteTableAssociation RouteTableId=rtb-S AssociationId=assoc-2");
  EXPECT_EQ(undo[3], "ReplaceRouteTableAssociation RouteTableId=rtb-S AssociationId=assoc-3");
  EXPECT_EQ(undo[4], "DeleteRouteTable RouteTableId=rtb-2");
  EXPECT_EQ(undo[5], "ReplaceRouteTableAssociation RouteTableId=rtb-S AssociationId=assoc-4");
  EXPECT_EQ(undo[6], "DeleteRouteTable RouteTableId=rtb-3");
  const auto lines = cloneLines();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
            (std::vector<std::string>{"  re-associate " + mb + " implicitly to main rtb-main", "  delete clone rtb-1"}));
  EXPECT_TRUE(commands::MementoHistory::isEmpty());
}

TEST_F(AzCloneMoto, CompletedRecordMakesNoRequestAndStaysAsItIs) {
  commands::brisolde::CloneMementoStore store;
  EXPECT_TRUE(clone(store));
  std::ifstream first(folder() + "/memento.json");
  const std::string content((std::istreambuf_iterator<char>(first)), {});

  newProcess();
  recorder_->calls.clear();
  commands::brisolde::CloneMementoStore again;
  EXPECT_TRUE(clone(again));
  EXPECT_TRUE(recorder_->calls.empty()) << ::testing::PrintToString(recorder_->calls);
  EXPECT_TRUE(cloneLines().empty());
  std::ifstream second(folder() + "/memento.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), {}), content);
}

TEST_F(AzCloneMoto, KilledRunIsRecordedAsFarAsItGotAndResumedWithEarlierRecordsFirst) {
  // Writes, each change before its request and after its answer: 1-2 main
  // clone table, 3-4 its subnet; 5-6 shared-B table, 7-8 and 9-10 its
  // subnets. The kill comes right after write 8 (the first b subnet moved).
  KillingStore store;
  store.killAt = 8;
  EXPECT_THROW(clone(store), ProcessExit);
  std::ifstream in(folder() + "/memento.json");
  const Json stored = Json::parse(in);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0]["attributes"]["completed"].get<bool>());
  ASSERT_EQ(stored[0]["attributes"]["rtbChanges"].size(), 2u);
  EXPECT_EQ(stored[0]["attributes"]["rtbChanges"][1]["associations"].size(), 1u);

  newProcess();
  commands::brisolde::CloneMementoStore store2;
  EXPECT_TRUE(clone(store2));
  std::ifstream in2(folder() + "/memento.json");
  const Json resumed = Json::parse(in2);
  ASSERT_EQ(resumed.size(), 1u);
  const Json& changes = resumed[0]["attributes"]["rtbChanges"];
  EXPECT_TRUE(resumed[0]["attributes"]["completed"].get<bool>());
  // The two earlier changes, the b table now holding the second subnet of b
  // too (taken up, not made a second time), and the AZ c clone.
  ASSERT_EQ(changes.size(), 3u) << changes.dump(1);
  EXPECT_EQ(changes[0], stored[0]["attributes"]["rtbChanges"][0]);
  const Json& b = changes[1]["associations"];
  EXPECT_EQ(changes[1]["cloneRtbId"], stored[0]["attributes"]["rtbChanges"][1]["cloneRtbId"]);
  ASSERT_EQ(b.size(), 2u) << b.dump(1);
  EXPECT_EQ(b[0], stored[0]["attributes"]["rtbChanges"][1]["associations"][0]);
  EXPECT_EQ(b[1]["subnetId"], sharedSubnets_[3]);
  EXPECT_EQ(changes[2]["associations"][0]["subnetId"], sharedSubnets_[2]);
  EXPECT_EQ(tableOfSubnets().at(sharedSubnets_[3]), changes[1]["cloneRtbId"].get<std::string>());

  // Undone from the resumed record, every subnet is back where it was.
  const auto after = tableOfSubnets();
  commands::MementoHistory::restore_last();
  const auto undone = tableOfSubnets();
  for (const auto& s : sharedSubnets_) EXPECT_EQ(undone.at(s), shared_) << s;
  for (const auto& s : mainSubnets_) EXPECT_EQ(undone.at(s), main_) << s;
  EXPECT_NE(after, undone);
}

TEST_F(AzCloneMoto, TableRecordedBeforeItsRoutesIsTakenUpNotMadeAgain) {
  KillingStore store;
  store.killAt = 6;  // right after the shared table's b clone is recorded
  EXPECT_THROW(clone(store), ProcessExit);
  std::ifstream in(folder() + "/memento.json");
  const Json stored = Json::parse(in);
  const std::string bClone = stored[0]["attributes"]["rtbChanges"][1]["cloneRtbId"];

  newProcess();
  commands::brisolde::CloneMementoStore store2;
  EXPECT_TRUE(clone(store2));
  const auto lines = cloneLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  resumed " + named(bClone)), lines.end())
      << ::testing::PrintToString(lines);
  for (const auto& r : log_.records()) EXPECT_FALSE(r.message.starts_with("  **Error** ")) << r.message;
  // Every route of the source is there once; both b subnets moved to it.
  const Json b = table(bClone);
  EXPECT_EQ(b["Routes"].size(), table(shared_)["Routes"].size()) << b.dump();
  const auto tables = tableOfSubnets();
  EXPECT_EQ(tables.at(sharedSubnets_[1]), bClone);
  EXPECT_EQ(tables.at(sharedSubnets_[3]), bClone);
  std::ifstream in2(folder() + "/memento.json");
  const Json changes = Json::parse(in2)[0]["attributes"]["rtbChanges"];
  ASSERT_EQ(changes.size(), 3u) << changes.dump(1);
  EXPECT_EQ(changes[1]["associations"].size(), 2u);
}

// The AZ copies in the VPC (Name "tessaro-...").
std::vector<std::string> azCopies(aws::Ec2Client& ec2, const std::string& vpc) {
  std::vector<std::string> ids;
  const auto tables =
      ec2.describeRouteTables({{"Filters", Json::array({Json{{"Name", "vpc-id"}, {"Values", Json::array({vpc})}}})}});
  for (const Json& t : tables["RouteTables"])
    for (const Json& tag : t.value("Tags", Json::array()))
      if (tag["Key"] == "Name" && tag["Value"].get<std::string>().starts_with("tessaro-"))
        ids.push_back(t["RouteTableId"]);
  return ids;
}

// A process killed right after each changing request of the clone (carried
// out, its answer lost): undone from the record as it was left, every
// subnet is back on its table (the main table's implicitly) with no copy
// left; taken up by a new run, each AZ group ends on one table.
TEST_F(AzCloneMoto, KillAfterEachChangingRequestIsUndoneOrResumedExactly) {
  const std::size_t total = [&] {
    commands::brisolde::CloneMementoStore store;
    EXPECT_TRUE(clone(store));
    return recorder_->calls.size();
  }();
  ASSERT_EQ(total, 16u) << ::testing::PrintToString(recorder_->calls);
  for (int k = 1; k <= static_cast<int>(total); ++k) {
    for (const bool undo : {true, false}) {
      SCOPED_TRACE((undo ? "undone after change " : "resumed after change ") + std::to_string(k));
      TearDown();
      SetUp();
      const auto before = tableOfSubnets();
      recorder_->killAfter = k;
      {
        commands::brisolde::CloneMementoStore store;
        EXPECT_THROW((void)clone(store), ProcessExit);
      }
      newProcess();
      if (undo) {
        commands::MementoHistory::restore_last();
        EXPECT_EQ(tableOfSubnets(), before);
        EXPECT_TRUE(azCopies(*ec2_, vpc_).empty()) << ::testing::PrintToString(azCopies(*ec2_, vpc_));
        EXPECT_TRUE(commands::MementoHistory::isEmpty());
        continue;
      }
      commands::brisolde::CloneMementoStore store;
      EXPECT_TRUE(clone(store));
      EXPECT_EQ(azCopies(*ec2_, vpc_).size(), 3u) << ::testing::PrintToString(cloneLines());
      const auto after = tableOfSubnets();
      EXPECT_EQ(after.at(sharedSubnets_[0]), shared_);
      EXPECT_EQ(after.at(sharedSubnets_[1]), after.at(sharedSubnets_[3]));
      EXPECT_NE(after.at(sharedSubnets_[1]), shared_);
      EXPECT_NE(after.at(sharedSubnets_[2]), shared_);
      EXPECT_EQ(after.at(mainSubnets_[0]), main_);
      EXPECT_NE(after.at(mainSubnets_[1]), main_);
      // The record holds every move with its live association, and undoes
      // the lot.
      std::size_t recorded = 0;
      for (const Json& c : commands::MementoHistory::history()[0]["attributes"]["rtbChanges"])
        for (const Json& a : c["associations"]) {
          ++recorded;
          EXPECT_FALSE(a["assocId"].get<std::string>().empty()) << c.dump();
        }
      EXPECT_EQ(recorded, 4u);
      commands::MementoHistory::restore_last();
      EXPECT_EQ(tableOfSubnets(), before);
      EXPECT_TRUE(azCopies(*ec2_, vpc_).empty());
    }
  }
}

// A refused request of the undo is an error: the record stays, and a later
// undo finishes from what EC2 holds then.
TEST_F(AzCloneMoto, RefusedUndoRaisesAndKeepsTheRecordForAnotherAttempt) {
  const auto before = tableOfSubnets();
  commands::brisolde::CloneMementoStore store;
  EXPECT_TRUE(clone(store));
  recorder_->refuse = {"DeleteRouteTable"};
  EXPECT_THROW(commands::MementoHistory::restore_last(), Error);
  EXPECT_FALSE(commands::MementoHistory::isEmpty());
  EXPECT_EQ(tableOfSubnets(), before) << "the subnets went back all the same";
  EXPECT_EQ(azCopies(*ec2_, vpc_).size(), 3u);

  recorder_->refuse.clear();
  recorder_->calls.clear();
  commands::MementoHistory::restore_last();
  EXPECT_TRUE(commands::MementoHistory::isEmpty());
  EXPECT_EQ(tableOfSubnets(), before);
  EXPECT_TRUE(azCopies(*ec2_, vpc_).empty());
  for (const auto& call : recorder_->calls) EXPECT_TRUE(call.starts_with("DeleteRouteTable")) << call;
}

TEST_F(AzCloneMoto, UndoOfAChangeWhoseTableIsGoneAlertsAndGoesOn) {
  const auto before = tableOfSubnets();
  commands::brisolde::CloneMementoStore store;
  EXPECT_TRUE(clone(store));
  auto changes = rtbChangesOf(commands::MementoHistory::history()[0]["attributes"]["rtbChanges"]);
  changes.insert(changes.begin(), RtbChange{shared_, "rtb-0123456789abcdef0", {}});
  log_.clear();
  RouteTableAzCloneCmd(*ec2_).restore(changes);
  std::vector<std::string> alerts;
  for (const auto& r : log_.records())
    if (r.message.starts_with("  **Alert** ")) alerts.push_back(r.message);
  EXPECT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
  const auto lines = cloneLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], named("  delete clone rtb-0123456789abcdef0"));
  EXPECT_EQ(tableOfSubnets(), before);
}

TEST_F(AzCloneMoto, FailingGroupIsRecordedAndLaterGroupsRun) {
  KillingStore store;
  store.failAt = 6;  // the record of the shared table's b clone
  EXPECT_FALSE(clone(store));
  std::ifstream in(folder() + "/memento.json");
  const Json stored = Json::parse(in);
  const Json& attrs = stored[0]["attributes"];
  EXPECT_FALSE(attrs["completed"].get<bool>());
  // The b clone's table is recorded (its subnets were not moved); c ran.
  ASSERT_EQ(attrs["rtbChanges"].size(), 3u) << attrs.dump(1);
  EXPECT_EQ(attrs["rtbChanges"][1]["rtbId"], shared_);
  EXPECT_TRUE(attrs["rtbChanges"][1]["associations"].empty());
  EXPECT_EQ(attrs["rtbChanges"][2]["associations"][0]["subnetId"], sharedSubnets_[2]);
}

TEST_F(AzCloneMoto, RefusedTableCreationSendsNoRouteRequest) {
  recorder_->refuse = {"CreateRouteTable"};
  commands::brisolde::CloneMementoStore store;
  EXPECT_FALSE(clone(store));
  for (const auto& call : recorder_->calls) EXPECT_TRUE(call.starts_with("CreateRouteTable")) << call;
  EXPECT_EQ(recorder_->calls.size(), 3u);
  int errors = 0;
  for (const auto& r : log_.records()) errors += r.message.starts_with("  **Error** ");
  EXPECT_EQ(errors, 3);
}

TEST_F(AzCloneMoto, DryRunChangesNothingAndWritesNoFile) {
  fakes::setDryRun(*ec2_);
  commands::brisolde::CloneMementoStore store;
  EXPECT_TRUE(clone(store));
  EXPECT_TRUE(recorder_->calls.empty()) << ::testing::PrintToString(recorder_->calls);
  EXPECT_FALSE(fs::exists(folder() + "/memento.json"));
  EXPECT_EQ(cloneLines(), (std::vector<std::string>{
                              "- Reuse rtb-main (rtb-main) in eu-west-1a",
                              "- Clone rtb-main (rtb-main) into eu-west-1b (tessaro-rtb-main-B)",
                              "- Reuse rtb-S (shared) in eu-west-1a",
                              "- Clone rtb-S (shared) into eu-west-1b (tessaro-shared-B)",
                              "- Clone rtb-S (shared) into eu-west-1c (tessaro-shared-C)",
                          }));
  const Json& rec = commands::MementoHistory::history();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_TRUE(rec[0]["attributes"]["rtbChanges"].empty());
  EXPECT_TRUE(rec[0]["attributes"]["completed"].get<bool>());
}

}  // namespace
}  // namespace corvane::lib::kettlewyn_az_affinity
