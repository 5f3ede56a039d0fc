#include "platform/awssdk/query_client.hpp"

#include <utility>

#include "platform/awssdk/query_serialize.hpp"
#include "platform/awssdk/xml_reply.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {

QueryClient::QueryClient(const ServiceModel& model, std::shared_ptr<QueryCaller> caller)
    : model_(model), caller_(std::move(caller)) {
  if (!caller_) throw ValueError("QueryClient needs a caller");
}

QueryClient::Json QueryClient::call(const std::string& operation, const Json& params) {
  const OperationModel& op = model_.operation(operation);
  const QueryParams form = serializeRequest(model_, op, params);
  const bool idempotent = operation.rfind("Describe", 0) == 0 || operation.rfind("Get", 0) == 0;
  const QueryReply reply = caller_->call(operation, form, idempotent);
  return parseReply(model_, op, reply);
}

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
    if (request.contains(paging.inputToken) && request[paging.inputToken] == token) {
      throw Error("The same next token was received twice: " + token.get<std::string>());
    }
    request[paging.inputToken] = token;
    Json page = call(operation, request);
    if (page.contains(paging.resultKey)) {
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
