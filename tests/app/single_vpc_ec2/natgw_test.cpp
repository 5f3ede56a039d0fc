// NAT gateway look-up, backup and creation, and the AZ of a backed-up EIP.
#include <gmock/gmock.h>

#include <filesystem>

#include "ec2_ops_fixture.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/query_client.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Requests are compared as text: the action, then its parameters in the order sent. These two
// filters go out with or without a tag, so a tag filter can be appended as number 3.
const std::string kTwoFilters =
    "DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state "
    "Filter.2.Value.1=available";

using NatGatewayTest = Ec2OpsTest;

// The tag text is split at its first colon: "team:a:b" gives the key team and the value a:b. An
// empty tag counts as no tag, while an empty key or an empty value on either side of a colon is
// still sent as a filter.
TEST_F(NatGatewayTest, TagTextBecomesAThirdFilter) {
  struct Case {
    const char* name;
    std::optional<std::string> tag;
    // Begins with a space where it is set, because it is appended straight to kTwoFilters.
    std::string thirdFilter;  // "" for none
  };
  const Case cases[] = {
      {"no tag", std::nullopt, ""},
      {"empty tag", "", ""},
      {"key and value", "Name:web", " Filter.3.Name=tag:Name Filter.3.Value.1=web"},
      {"value holding a colon", "team:a:b", " Filter.3.Name=tag:team Filter.3.Value.1=a:b"},
      {"empty value", "key:", " Filter.3.Name=tag:key Filter.3.Value.1="},
      {"empty key", ":value", " Filter.3.Name=tag: Filter.3.Value.1=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case queues one reply and makes one request, so no reply is left over for the next
    // case.
    transport_->reply(
        200, describeNatGatewaysReply(natGatewayItem("nat-1", "subnet-1", "198.51.100.1") +
                                      natGatewayItem("nat-2", "subnet-2", "198.51.100.2")));
    // Requests and printed text pile up over the cases in one fixture. Each case is therefore
    // measured from the count and the text as they stood before its call.
    const size_t before = transport_->requests().size();
    const std::string outBefore = out();
    Json gateways = get_nat_gws(*client_, c.tag, "vpc-1");
    ASSERT_EQ(gateways.size(), 2u);
    EXPECT_EQ(gateways[0]["NatGatewayId"], "nat-1");  // EC2's order
    EXPECT_EQ(gateways[1]["SubnetId"], "subnet-2");
    ASSERT_EQ(transport_->requests().size(), before + 1);
    EXPECT_EQ(sent().back(), kTwoFilters + c.thirdFilter);
    // The tag is dereferenced only when a third filter is expected, which leaves out the case
    // whose optional is empty. The empty tag prints nothing either.
    EXPECT_EQ(out().substr(outBefore.size()),
              c.thirdFilter.empty() ? "" : "@ NAT gateway tag specified " + *c.tag + "\n");
  }
}

// The line naming the tag is printed before the text is split, so it appears even though the
// missing colon then raises ValueError. No reply is queued, since the failure comes ahead of the
// request.
TEST_F(NatGatewayTest, TagWithoutColonFailsAfterItsLineBeforeAnyRequest) {
  EXPECT_THROW(get_nat_gws(*client_, std::string("Name"), "vpc-1"), ValueError);
  EXPECT_EQ(out(), "@ NAT gateway tag specified Name\n");
  EXPECT_TRUE(transport_->requests().empty());
}

// The result must be an empty array and not a null value, so that a caller can iterate over it or
// take its size as usual.
TEST_F(NatGatewayTest, NoAvailableNatGatewayGivesAnEmptyList) {
  transport_->reply(200, describeNatGatewaysReply(""));
  EXPECT_EQ(get_nat_gws(*client_, std::nullopt, "vpc-1"), Json::array());
}

// The second call gets a different subnet and address for the same NAT gateway, yet the file must
// keep the state from before. Overwriting it would lose the record that later look-ups by the old
// address depend on.
TEST_F(NatGatewayTest, BackupIsWrittenOnceAndKeptWhenTheNatGatewayChanges) {
  const std::string folder = dir("backups/vpc-1/natgw/");
  transport_->reply(
      200, describeNatGatewaysReply(natGatewayItem(
               "nat-1", "subnet-1", "198.51.100.1",
               "<item><key>Name</key><value>nat-\xc3\xa9\xf0\x9f\x98\x80</value></item>")));
  transport_->reply(200,
                    describeNatGatewaysReply(natGatewayItem("nat-1", "subnet-9", "203.0.113.9")));

  backup_natgw("nat-1", folder, *client_);
  // Read before the second call, so that the later comparison shows whether that call touched the
  // file.
  const std::string first = readFile(folder + "nat-1.txt");
  backup_natgw("nat-1", folder, *client_);

  // The exact text matters: one line, a space after each comma and colon, and the creation time
  // written with a space and a +00:00 offset.
  EXPECT_EQ(
      first,
      R"({"CreateTime": "2026-12-01 10:20:30+00:00", "NatGatewayAddresses": [{"AllocationId": )"
      R"("eipalloc-1", "PublicIp": "198.51.100.1"}], "NatGatewayId": "nat-1", "State": "available", )"
      R"("SubnetId": "subnet-1", "VpcId": "vpc-1", "Tags": [{"Key": "Name", "Value": )"
      R"("nat-\u00e9\ud83d\ude00"}], "ConnectivityType": "public"})");
  EXPECT_EQ(readFile(folder + "nat-1.txt"), first);
  // Both calls ask EC2, even the one that then finds its file in place: the existence check comes
  // after the request.
  EXPECT_THAT(sent(), ElementsAre("DescribeNatGateways NatGatewayId.1=nat-1",
                                  "DescribeNatGateways NatGatewayId.1=nat-1"));
  // The folder was given with its closing "/", so the file name follows it directly. The second
  // run prints no directory line because the folder exists by then.
  EXPECT_EQ(out(),
            "@ Backing up NAT gateway information for nat-1\n"
            "@ Backup directory " +
                folder +
                " doesn't exist, creating.\n"
                "@ Saving NAT gateway backup to " +
                folder +
                "nat-1.txt\n"
                "@ Backing up NAT gateway information for nat-1\n"
                "@ File " +
                folder + "nat-1.txt already exists. Skipping backup.\n");
}

// The replies are used in the order queued. The first call meets EC2's refusal and throws
// AwsError; the second gets a successful but empty list, and taking its first element throws
// IndexError.
TEST_F(NatGatewayTest, ANatGatewayEc2DoesNotKnowFailsBeforeAnythingIsPrintedOrMade) {
  transport_->reply(400, errorReply("NatGatewayNotFound", "NAT gateway nat-9 was not found"));
  transport_->reply(200, describeNatGatewaysReply(""));
  EXPECT_THROW(backup_natgw("nat-9", dir("natgw"), *client_), aws::AwsError);
  EXPECT_THROW(backup_natgw("nat-9", dir("natgw"), *client_), IndexError);
  // EC2 is asked before the first line is printed and before the folder is made, so a failed
  // look-up leaves no trace.
  EXPECT_EQ(out(), "");
  EXPECT_FALSE(fs::exists(dir("natgw")));
}

// Answers by action instead of by queue, so a test may create several NAT gateways without
// scripting each reply. A reply queued by a test is used ahead of these handlers.
class CreateNatGatewayTest : public Ec2OpsTest {
 protected:
  CreateNatGatewayTest() {
    // A fixed token lets the tests compare the whole CreateNatGateway request, ClientToken
    // included.
    aws::setIdempotencyTokenSource([] { return std::string("token-1"); });
    // The public IP in this reply is the one the creation line must print; the caller passes just
    // the allocation ID.
    transport_->onAction(
        "DescribeAddresses", 200,
        std::string("<DescribeAddressesResponse ") + kNs +
            "><requestId>r</requestId><addressesSet><item><publicIp>203.0.113.10</publicIp>"
            "<allocationId>eipalloc-1</allocationId><domain>vpc</domain></item>"
            "</addressesSet></DescribeAddressesResponse>");
    transport_->onAction("CreateNatGateway", [this](const http::Request&) {
      // The line comes only after EC2 has answered.
      outAtCreate_ = out();
      return http::Response{
          200,
          {},
          std::string("<CreateNatGatewayResponse ") + kNs +
              "><requestId>r</requestId><natGateway><natGatewayId>nat-new</natGatewayId>"
              "<state>pending</state><subnetId>subnet-1</subnetId></natGateway>"
              "</CreateNatGatewayResponse>"};
    });
  }
  // What had been printed when CreateNatGateway arrived. It is also empty if no such request came,
  // so check it together with sent().
  std::string outAtCreate_;
};

// The address is looked up first, since the printed line needs its IP. The record comes back in
// state pending, with no further request to wait for it to become available.
TEST_F(CreateNatGatewayTest, CreatesWithTheTagsAndReturnsThePendingRecord) {
  Json natgw = create_nat_gateway(*client_, "subnet-1", "eipalloc-1",
                                  Json::array({Json{{"Key", "Name"}, {"Value", "temp-gw1"}}}));
  EXPECT_EQ(natgw["NatGatewayId"], "nat-new");
  EXPECT_EQ(natgw["State"], "pending");
  EXPECT_THAT(
      sent(),
      ElementsAre("DescribeAddresses AllocationId.1=eipalloc-1",
                  "CreateNatGateway SubnetId=subnet-1 AllocationId=eipalloc-1 "
                  "TagSpecification.1.ResourceType=natgateway "
                  "TagSpecification.1.Tag.1.Key=Name TagSpecification.1.Tag.1.Value=temp-gw1 "
                  "ClientToken=token-1"));
  EXPECT_EQ(outAtCreate_, "");
  EXPECT_EQ(out(), "@ Creating NAT gateway nat-new using eipalloc-1 with IP 203.0.113.10\n");
}

// Tags whose key starts with "aws:" are dropped, as AWS reserves that prefix and refuses it in
// requests. The match is case-sensitive, so AWS:x stays, and the rest are numbered anew: Name
// becomes Tag.1 and AWS:x Tag.2. With nothing left, even the ResourceType parameter is omitted.
TEST_F(CreateNatGatewayTest, AwsTagsAreLeftOutAndNoTagsSendNoTagSpecification) {
  struct Case {
    const char* name;
    Json tags;
    std::string tagParams;
  };
  const Case cases[] = {
      {"aws tags among others",
       Json::array({Json{{"Key", "aws:cloudformation:stack-name"}, {"Value", "s"}},
                    Json{{"Key", "Name"}, {"Value", "nat-a"}},
                    Json{{"Key", "AWS:x"}, {"Value", "kept"}}}),
       " TagSpecification.1.ResourceType=natgateway TagSpecification.1.Tag.1.Key=Name "
       "TagSpecification.1.Tag.1.Value=nat-a TagSpecification.1.Tag.2.Key=AWS:x "
       "TagSpecification.1.Tag.2.Value=kept"},
      {"only aws tags", Json::array({Json{{"Key", "aws:createdBy"}, {"Value", "x"}}}), ""},
      {"no tags", Json::array(), ""},
      {"tags absent from the backup", Json(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    create_nat_gateway(*client_, "subnet-1", "eipalloc-1", c.tags);
    // Each case also sends a DescribeAddresses, so the creation is the last request and not the
    // only one.
    EXPECT_EQ(sent().back(),
              "CreateNatGateway SubnetId=subnet-1 AllocationId=eipalloc-1" + c.tagParams +
                  " ClientToken=token-1");
  }
}

// The first call fails at the address look-up and must not go on to create anything. The second
// gets past the look-up and is refused by CreateNatGateway.
TEST_F(CreateNatGatewayTest, UnknownAllocationOrRefusedCreationPrintNothing) {
  transport_->reply(400, errorReply("InvalidAllocationID.NotFound",
                                    "The allocation ID 'eipalloc-9' does not exist"));
  EXPECT_THROW(create_nat_gateway(*client_, "subnet-1", "eipalloc-9", Json::array()),
               aws::AwsError);
  EXPECT_THAT(sent(), ElementsAre("DescribeAddresses AllocationId.1=eipalloc-9"));

  // The address reply has to be queued ahead of the refusal. Otherwise DescribeAddresses, being
  // the first request, would take the refusal and the creation would never be reached.
  transport_->reply(
      200, std::string("<DescribeAddressesResponse ") + kNs +
               "><requestId>r</requestId><addressesSet><item><publicIp>203.0.113.10</publicIp>"
               "</item></addressesSet></DescribeAddressesResponse>");
  transport_->reply(
      400, errorReply("InvalidSubnetID.NotFound", "The subnet ID 'subnet-9' does not exist"));
  EXPECT_THROW(create_nat_gateway(*client_, "subnet-9", "eipalloc-1", Json::array()),
               aws::AwsError);
  // Covers both calls: knowing the IP is not enough for the line to be printed, the creation must
  // have succeeded.
  EXPECT_EQ(out(), "");
}

// The subnet handler answers with a zone built from the subnet ID, so the result itself shows
// which record was chosen: subnet-b gives az-of-subnet-b.
class AzFromNatGatewayTest : public Ec2OpsTest {
 protected:
  AzFromNatGatewayTest() {
    // The folder exists but is empty at the start, which the empty-folder check relies on.
    fs::create_directories(dir("natgw"));
    transport_->onAction("DescribeSubnets", [](const http::Request& r) {
      const std::string subnet = fakes::ScriptedTransport::param(r, "SubnetId.1");
      return http::Response{200,
                            {},
                            std::string("<DescribeSubnetsResponse ") + kNs +
                                "><requestId>r</requestId><subnetSet><item><subnetId>" + subnet +
                                "</subnetId><availabilityZone>az-of-" + subnet +
                                "</availabilityZone></item></subnetSet></DescribeSubnetsResponse>"};
    });
  }
  // Writes just the two members the look-up needs. The name must carry its extension, because that
  // takes part in the choice of files.
  void record(const std::string& name, const Json& addresses, const std::string& subnet) {
    writeFileAtomically(dir("natgw/" + name),
                        text::dumpJson({{"NatGatewayAddresses", addresses}, {"SubnetId", subnet}}));
  }
  // The order of the list is the order in the record, so the first IP given is the one the look-up
  // compares.
  static Json ips(std::initializer_list<const char*> list) {
    Json out = Json::array();
    for (const char* ip : list) out.push_back({{"AllocationId", "eipalloc-x"}, {"PublicIp", ip}});
    return out;
  }
};

TEST_F(AzFromNatGatewayTest, FindsTheSubnetOfTheRecordWhoseFirstAddressMatches) {
  record("nat-a.txt", ips({"198.51.100.1"}), "subnet-a");
  record("nat-b.txt", ips({"198.51.100.2", "198.51.100.3"}), "subnet-b");

  EXPECT_EQ(get_az_from_nat_gw("198.51.100.2", dir("natgw"), *client_), "az-of-subnet-b");
  EXPECT_THAT(sent(), ElementsAre("DescribeSubnets SubnetId.1=subnet-b"));
  // Only the first address of a record counts.
  EXPECT_EQ(get_az_from_nat_gw("198.51.100.3", dir("natgw"), *client_), std::nullopt);
  EXPECT_EQ(get_az_from_nat_gw("198.51.100.20", dir("natgw"), *client_), std::nullopt);
  // Still the one request from the first look-up: without a matching record no subnet is asked
  // for.
  EXPECT_EQ(transport_->requests().size(), 1u);
  EXPECT_EQ(out(), "");
}

// Each entry drops out for a different reason. notes.md does hold the wanted address but is not a
// .txt file; it names no subnet, so reading it as a record would end in an error.
TEST_F(AzFromNatGatewayTest, EntriesThatAreNotNatGatewayRecordsArePassedOver) {
  // What else may lie in the folder once the NAT gateways are gone: none of
  // it may stop the look-up of the record that is there.
  writeFileAtomically(dir("natgw/notes.md"),
                      "{\"NatGatewayAddresses\": [{\"PublicIp\": \"198.51.100.2\"}]}");
  writeFileAtomically(dir("natgw/broken.txt"), "{\"NatGatewayAddresses\": [");
  writeFileAtomically(dir("natgw/empty.txt"), "");
  // A well-formed record with no first address to compare.
  record("no-addresses.txt", Json::array(), "subnet-x");
  // Valid JSON whose top level is an array, so it has no members to look up by name.
  writeFileAtomically(dir("natgw/list.txt"), "[1, 2]");
  writeFileAtomically(dir("natgw/no-ip.txt"),
                      R"({"NatGatewayAddresses": [{"AllocationId": "e"}]})");
  // A directory with a .txt name: the extension alone does not make an entry a readable file.
  fs::create_directories(dir("natgw/folder.txt"));
  record("nat-b.txt", ips({"198.51.100.2"}), "subnet-b");

  EXPECT_EQ(get_az_from_nat_gw("198.51.100.2", dir("natgw"), *client_), "az-of-subnet-b");
}

// A record nested deeper than 512 levels is no backup this program wrote: it
// is passed over like any other stray file, even when its first address
// matches.
TEST_F(AzFromNatGatewayTest, RecordNestedTooDeepIsPassedOver) {
  fs::create_directories(dir("deep"));
  // The brackets are balanced and the subnet is present, so the depth is the sole obstacle: 600
  // arrays inside the outer object make 601 levels, above the limit of 512.
  writeFileAtomically(dir("deep/nat-deep.txt"),
                      R"({"NatGatewayAddresses": [{"PublicIp": "198.51.100.2"}], )"
                      R"("SubnetId": "subnet-deep", "Tags": )" +
                          std::string(600, '[') + std::string(600, ']') + "}");
  EXPECT_EQ(get_az_from_nat_gw("198.51.100.2", dir("deep"), *client_), std::nullopt);
  EXPECT_TRUE(transport_->requests().empty());
}

// Three outcomes to keep apart: an empty folder means no match, a missing folder is an error, and
// a record that matches but has no SubnetId throws KeyError instead of being passed over.
TEST_F(AzFromNatGatewayTest, EmptyOrMissingFolderAndIncompleteMatch) {
  EXPECT_EQ(get_az_from_nat_gw("198.51.100.2", dir("natgw"), *client_), std::nullopt);
  EXPECT_THROW(get_az_from_nat_gw("198.51.100.2", dir("missing"), *client_), Error);
  writeFileAtomically(dir("natgw/nat-c.txt"),
                      R"({"NatGatewayAddresses": [{"PublicIp": "198.51.100.4"}]})");
  EXPECT_THROW(get_az_from_nat_gw("198.51.100.4", dir("natgw"), *client_), KeyError);
  EXPECT_TRUE(transport_->requests().empty());
}

}  // namespace
}  // namespace corvane::app::testing
