// Dictionary and HCL forms of a route table.
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"
#include "lib/kettlewyn_az_affinity/model_support.hpp"

#include <cctype>

#include "core/record_access.hpp"

namespace corvane::lib::kettlewyn_az_affinity {
namespace {

// Keeps each route under its key in the map. Json is an ordered type, so the output follows the
// map's own iteration order.
Json routesOf(const RouteTable::RouteMap& routes) {
  Json out = Json::object();
  for (const auto& [key, route] : routes) out[key] = route->toDict();
  return out;
}

}  // namespace

// Turns the list of Key/Value records into one object, so a repeated key keeps its last value.
// Tags beginning with "aws:" stay in here, unlike in toHcl.
Json RouteTable::toDict() const {
  Json d = Json::object();
  d["Main"] = main;
  d["ctrl_managed"] = ctrl_managed;
  d["routes"] = routesOf(routes);
  Json t = Json::object();
  for (const Json& tag : tags) t[textMember(tag, "Key")] = core::member(tag, "Value");
  d["tags"] = std::move(t);
  return d;
}

Json RouteTable::routeDict() const {
  Json d = Json::object();
  d["routes"] = routesOf(routes);
  return d;
}

void RouteTable::toHcl(std::ostream& outfile, int ident) const {
  const std::string space = indentOf(ident);
  std::string block = "org_" + id;
  // Adds the last letter of the AZ in upper case: id "rtb-1" in "us-east-1a" gives "org_rtb-1_A".
  // An AZ that is present but empty adds the underscore alone.
  if (az) {
    block += '_';
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    if (!az->empty()) block += static_cast<char>(std::toupper(static_cast<unsigned char>(az->back())));
  }
  outfile << (space + block + " = {\n");
  outfile << (space + "  Main = " + hclQuoted(main) + "\n");
  // Written as the quoted text "True" or "False", not as an HCL boolean, so a reader of the file
  // must compare text.
  outfile << (space + "  ctrl_managed = " + hclQuoted(ctrl_managed ? "True" : "False") + "\n");
  outfile << (space + "  routes = {\n");
  // Four more blanks put each route block inside `routes`. Route::toHcl throws for a route without
  // an id, and by then the lines above are already in the stream.
  for (const auto& [key, route] : routes) route->toHcl(outfile, ident + 4);
  outfile << (space + "  }\n");
  outfile << (space + "  tags = {\n");
  for (const Json& tag : tags) {
    const std::string key = textMember(tag, "Key");
    if (key.starts_with("aws:")) continue;
    outfile << (space + "    " + hclQuoted(key) + " = " + hclQuoted(textMember(tag, "Value")) + "\n");
  }
  outfile << (space + "  }\n");
  outfile << (space + "}\n");
}

}  // namespace corvane::lib::kettlewyn_az_affinity
