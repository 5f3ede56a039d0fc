// Reply parsing and request serialisation of the EC2 client at VPC scale:
// a DescribeRouteTables reply of 1,000 route tables (5 routes and 3
// associations each) into records, and a request of 100 filters.
//
// Counters: "reply_MB" the size of the reply; "peak_x_reply" the most heap
// memory held at once while parsing, as a multiple of the reply size (the
// reply text itself not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/awssdk/query_serialize.hpp"
#include "platform/awssdk/query_shapes.hpp"
#include "platform/awssdk/query_reply.hpp"

namespace {

// Bytes now held through the operators below, counted at the size asked for, without the 16-byte
// header. Array new and delete are counted too, as the library's defaults call these operators;
// over-aligned allocations are not.
std::atomic<long long> liveBytes{0};
// Highest value of liveBytes since the parse benchmark last stored a starting level here. Frees do
// not lower it.
std::atomic<long long> peakBytes{0};

// Runs inside operator new, so it must not allocate itself or it would recurse. fetch_add returns
// the old total, hence the second addition of n.
void noteAlloc(std::size_t n) {
  const long long now = liveBytes.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = peakBytes.load();
  // A failed exchange reloads `peak`, so the loop ends once this total is stored or another thread
  // has stored one at least as high.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Every allocation carries its size in front so that frees can be counted.
void* operator new(std::size_t n) {
  // The header is 16 bytes, more than the size needs, so that the caller's pointer keeps a 16-byte
  // alignment from malloc.
  void* p = std::malloc(n + 16);
  // Throwing before noteAlloc leaves both counters unchanged by a failed allocation.
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  noteAlloc(n);
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  // Deleting null is allowed, and there is no header in front of it to read.
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  // The header has to be read before the block is freed. It holds the same n that noteAlloc added,
  // so the two cancel out.
  liveBytes.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
  // `base` is the malloc'd block our operator new handed out 16 bytes into;
  // the compiler sees only that `p` came from an operator new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
  std::free(base);
#pragma GCC diagnostic pop
}
// The size passed in is not needed, as the header already holds it.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace corvane::aws;

// The text depends only on `tables`, so each run parses the same bytes.
std::string routeTablesReply(int tables) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeRouteTablesResponse "
      "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">\n  <requestId>6f570b0b-9c18-4b07-bdec-73740dcf861a"
      "</requestId>\n  <routeTableSet>\n";
  for (int t = 0; t < tables; ++t) {
    // Starting at 1000000000 keeps the number at ten digits, so ids have equal length: table 7
    // becomes rtb-01000000007abcdef.
    const std::string rtb = "rtb-0" + std::to_string(1000000000 + t) + "abcdef";
    xml += "    <item>\n      <routeTableId>" + rtb + "</routeTableId>\n      <vpcId>vpc-0a1b2c3d4e5f60718</vpcId>\n"
           "      <ownerId>123456789012</ownerId>\n      <routeSet>\n";
    xml += "        <item><destinationCidrBlock>10.0.0.0/16</destinationCidrBlock><gatewayId>local</gatewayId>"
           "<state>active</state><origin>CreateRouteTable</origin></item>\n";
    for (int r = 0; r < 3; ++r) {
      xml += "        <item><destinationCidrBlock>10." + std::to_string(r + 1) + "." + std::to_string(t % 250) +
             ".0/24</destinationCidrBlock><natGatewayId>nat-0a1b2c3d4e5f6071" + std::to_string(r) +
             "</natGatewayId><state>active</state><origin>CreateRoute</origin></item>\n";
    }
    xml += "        <item><destinationCidrBlock>0.0.0.0/0</destinationCidrBlock><gatewayId>igw-0a1b2c3d</gatewayId>"
           "<state>active</state><origin>CreateRoute</origin></item>\n      </routeSet>\n      <associationSet>\n";
    for (int a = 0; a < 3; ++a) {
      // t * 3 + a numbers the associations without repeats across tables: table 2, association 1
      // gives 7. The subnet base is a long long because 3000000000 does not fit a 32-bit int.
      xml += "        <item><routeTableAssociationId>rtbassoc-0" + std::to_string(2000000000 + t * 3 + a) +
             "abcdef</routeTableAssociationId><routeTableId>" + rtb + "</routeTableId><subnetId>subnet-0" +
             std::to_string(3000000000LL + t * 3 + a) +
             "abcdef</subnetId><main>false</main><associationState><state>associated</state></associationState>"
             "</item>\n";
    }
    xml += "      </associationSet>\n      <propagatingVgwSet/>\n      <tagSet><item><key>Name</key><value>private-" +
           std::to_string(t) + "</value></item></tagSet>\n    </item>\n";
  }
  return xml + "  </routeTableSet>\n</DescribeRouteTablesResponse>\n";
}

void BM_ParseDescribeRouteTables1000(benchmark::State& state) {
  const ServiceModel& model = ec2Model();
  const OperationModel& op = model.operation("DescribeRouteTables");
  // Built once outside the loop, so making the text is not timed and its memory is already part of
  // `before`.
  const QueryReply reply{200, "req", routeTablesReply(1000)};
  long long worst = 0;
  for (auto _ : state) {
    const long long before = liveBytes.load();
    // Lowering the peak to the present level makes peakBytes minus `before` the extra memory of
    // this iteration alone.
    peakBytes.store(before);
    nlohmann::ordered_json record = parseReply(model, op, reply);
    benchmark::DoNotOptimize(record);
    worst = std::max(worst, peakBytes.load() - before);
    // A missing RouteTables key reads as null, whose size is 0, so it is reported here as well.
    if (record["RouteTables"].size() != 1000) state.SkipWithError("wrong number of route tables");
  }
  state.counters["reply_MB"] = static_cast<double>(reply.body.size()) / 1e6;
  state.counters["peak_x_reply"] = static_cast<double>(worst) / static_cast<double>(reply.body.size());
}
BENCHMARK(BM_ParseDescribeRouteTables1000)->Unit(benchmark::kMillisecond);

void BM_Serialize100Filters(benchmark::State& state) {
  const ServiceModel& model = ec2Model();
  const OperationModel& op = model.operation("DescribeRouteTables");
  nlohmann::ordered_json filters = nlohmann::ordered_json::array();
  for (int i = 0; i < 100; ++i) {
    // The two plain strings under Values become a JSON array, while the outer name and value pairs
    // become an object.
    filters.push_back({{"Name", "tag:key-" + std::to_string(i)}, {"Values", {"value-a", "value-b"}}});
  }
  const nlohmann::ordered_json params = {{"Filters", filters}};
  for (auto _ : state) {
    QueryParams form = serializeRequest(model, op, params);
    benchmark::DoNotOptimize(form);
    // Each filter should give one parameter for its name and one for each of its two values: 100 *
    // 3 = 300.
    if (form.size() != 300) state.SkipWithError("wrong number of form parameters");
  }
}
BENCHMARK(BM_Serialize100Filters)->Unit(benchmark::kMicrosecond);

}  // namespace
