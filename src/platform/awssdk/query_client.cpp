/*
 * Turns an operation name and a JSON record into one query-protocol call, and can follow page
 * tokens to join several replies into one. A call looks up the operation's model, fills in missing
 * idempotency tokens, serializes the record, hands the form to the caller and parses the reply.
 * Paging is a loop over that same call. The token source is one process-wide slot shared by all
 * clients.
 */
#include "platform/awssdk/query_client.hpp"

#include <mutex>
#include <random>
#include <utility>

#include "platform/awssdk/query_serialize.hpp"
#include "platform/awssdk/query_reply.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {

// The model is held by reference and must outlive the client; the caller is shared.
QueryClient::QueryClient(const ServiceModel& model, std::shared_ptr<QueryCaller> caller)
    : model_(model), caller_(std::move(caller)) {
  if (!caller_) throw ValueError("QueryClient needs a caller");
}

namespace {

// A function-local static is built on first use, so the slot is ready even if another static's
// initialization reaches it.
std::function<std::string()>& tokenSourceSlot() {
  static std::function<std::string()> slot;
  return slot;
}

// A version 4 UUID, the form the SDKs give an idempotency token.
std::string freshToken() {
  if (tokenSourceSlot()) return tokenSourceSlot()();
  static std::mutex mutex;
  static std::random_device device;
  unsigned char bytes[16];
  {
    // The random device is shared by all threads, so its reads are serialized.
    std::lock_guard<std::mutex> lock(mutex);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device() & 0xff);
  }
  // Sets the version nibble to 4 and the two variant bits to 10: 0xff becomes 0x4f here and 0xbf
  // in byte 8.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace

void setIdempotencyTokenSource(std::function<std::string()> source) {
  registerResetHook("corvane.aws.idempotency_tokens", [] { tokenSourceSlot() = nullptr; });
  tokenSourceSlot() = std::move(source);
}

QueryClient::Json QueryClient::call(const std::string& operation, const Json& params) {
  const OperationModel& op = model_.operation(operation);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  bool idempotent = operation.rfind("Describe", 0) == 0 || operation.rfind("Get", 0) == 0;
  // An idempotency token the caller left out gets a fresh value, which every
  // retry of this call repeats: the service then acts once, so a retry after
  // a lost reply is safe.
  Json request = params.is_null() ? Json::object() : params;
  // A record that is not an object passes through untouched, and serializeRequest reports it.
  if (op.input != nullptr && request.is_object()) {
    for (const ShapeRef& member : op.input->members) {
      if (!member.idempotencyToken) continue;
      if (!request.contains(member.name)) request[member.name] = freshToken();
      // Set for a token the caller supplied as well: either way the repeats carry the same value.
      idempotent = true;
    }
  }
  // Serializing validates the record, so a bad parameter throws before anything is sent.
  const QueryParams form = serializeRequest(model_, op, request);
  const QueryReply reply = caller_->call(operation, form, idempotent);
  return parseReply(model_, op, reply);
}

// result holds the pending page token between rounds: it is taken out at the top of the loop and
// put back only if the new page brings one. Pages with tokens "a", "b" and none therefore make
// three calls. An empty or non-string token also ends the loop.
QueryClient::Json QueryClient::callAllPages(const std::string& operation, const Json& params) {
  const OperationModel& op = model_.operation(operation);
  if (!op.paging) throw ValueError(operation + " does not page");
  const Paging& paging = *op.paging;
  Json request = params.is_null() ? Json::object() : params;
  Json result = call(operation, request);
  while (result.contains(paging.outputToken)) {
    Json token = result[paging.outputToken];
    result.erase(paging.outputToken);
    if (!token.is_string() || token.get_ref<const std::string&>().empty()) break;
    // Compares with the token just sent, which on the first round is the one from params, if any.
    if (request.contains(paging.inputToken) && request[paging.inputToken] == token) {
      throw Error("The same next token was received twice: " + token.get<std::string>());
    }
    request[paging.inputToken] = token;
    Json page = call(operation, request);
    if (page.contains(paging.resultKey)) {
      // If the first page had no result list, indexing creates a null member, which must become an
      // array before items are appended.
      Json& items = result[paging.resultKey];
      if (!items.is_array()) items = Json::array();
      for (Json& item : page[paging.resultKey]) items.push_back(std::move(item));
    }
    result["ResponseMetadata"] = page["ResponseMetadata"];
    if (page.contains(paging.outputToken)) {
      result[paging.outputToken] = std::move(page[paging.outputToken]);
    }
  }
  return result;
}

}  // namespace corvane::aws
