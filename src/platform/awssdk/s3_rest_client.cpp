/*
 * Carries out the S3 calls over signed REST requests and turns listings into JSON records. The
 * public methods go through send, which builds the URL, lets attempt sign and retry the request,
 * and throws on an error reply. When a reply names another region for the bucket, send remembers
 * it and repeats the request there once. The remembered regions and the retry quota are kept in
 * the client, so later calls skip the detour and share the retry budget.
 */
#include "platform/awssdk/s3_rest_client.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "platform/awssdk/error_reply.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;

// Lower-case letters, digits and "-", 3 to 63 long, no dots: safe as a host
// name label under TLS.
bool virtualHostable(const std::string& bucket) {
  // Names that fail here are still usable: objectUrl puts them into the path instead. A dot would
  // add a host label that the service's wildcard certificate does not cover.
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  for (char c : bucket)
    if (!(std::islower(static_cast<unsigned char>(c)) ||
          std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
      return false;
  return bucket.front() != '-' && bucket.back() != '-';
}

long long toNumber(const std::string& text, const char* member) {
  try {
    size_t used = 0;
    long long v = std::stoll(text, &used);
    // stoll stops at the first character that is not a digit, so "12x" would pass as 12 without
    // this check. Empty or too large text makes it throw, and both cases end in the same
    // ValueError below.
    if (used == text.size()) return v;
  } catch (const std::exception&) {
  }
  throw ValueError(std::string("S3 answered a ") + member + " that is not a number");
}

// A file to upload: a regular file (a FIFO in the folder must not block the
// upload) of at most what one PutObject carries, 5 GiB.
std::string readLocalFile(const std::string& path) {
  // The shift is done in size_t because the result does not fit a 32-bit int.
  return readFile(path, std::size_t{5} << 30);
}

}  // namespace

Json listObjectsV2Record(const std::string& xml, int httpStatus, const std::string& requestId) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size()))
    throw Error("S3 answered ListObjectsV2 with a reply that is not XML");
  pugi::xml_node root = doc.child("ListBucketResult");
  // A reply that is well-formed XML with another root is refused here and not taken for an empty
  // listing.
  if (!root) throw Error("S3 answered ListObjectsV2 without a ListBucketResult");

  Json out = Json::object();
  auto text = [&](const char* name) {
    // An absent element leaves its key out, while a present but empty one gives an empty string.
    // The record keeps its keys in the order of these calls.
    if (root.child(name)) out[name] = root.child_value(name);
  };
  if (root.child("IsTruncated"))
    out["IsTruncated"] = std::string(root.child_value("IsTruncated")) == "true";
  Json contents = Json::array();
  for (pugi::xml_node c : root.children("Contents")) {
    Json o = Json::object();
    if (c.child("Key")) o["Key"] = c.child_value("Key");
    if (c.child("LastModified")) o["LastModified"] = c.child_value("LastModified");
    if (c.child("ETag")) o["ETag"] = c.child_value("ETag");
    // The element may occur several times for one object, so it becomes an array even when there
    // is just one.
    if (c.child("ChecksumAlgorithm")) {
      Json algorithms = Json::array();
      for (pugi::xml_node a : c.children("ChecksumAlgorithm"))
        algorithms.push_back(a.child_value());
      o["ChecksumAlgorithm"] = algorithms;
    }
    if (c.child("Size")) o["Size"] = toNumber(c.child_value("Size"), "Size");
    if (c.child("StorageClass")) o["StorageClass"] = c.child_value("StorageClass");
    if (pugi::xml_node owner = c.child("Owner")) {
      Json ow = Json::object();
      if (owner.child("DisplayName")) ow["DisplayName"] = owner.child_value("DisplayName");
      if (owner.child("ID")) ow["ID"] = owner.child_value("ID");
      o["Owner"] = ow;
    }
    contents.push_back(o);
  }
  // An empty page has no "Contents" key at all, so readers must test for it before they loop.
  if (!contents.empty()) out["Contents"] = contents;
  text("Name");
  text("Prefix");
  text("Delimiter");
  if (root.child("MaxKeys")) out["MaxKeys"] = toNumber(root.child_value("MaxKeys"), "MaxKeys");
  Json common = Json::array();
  for (pugi::xml_node p : root.children("CommonPrefixes"))
    common.push_back(Json{{"Prefix", p.child_value("Prefix")}});
  if (!common.empty()) out["CommonPrefixes"] = common;
  text("EncodingType");
  if (root.child("KeyCount")) out["KeyCount"] = toNumber(root.child_value("KeyCount"), "KeyCount");
  text("ContinuationToken");
  text("NextContinuationToken");
  text("StartAfter");
  // Added from the HTTP reply, not from the XML, and present in every record.
  out["ResponseMetadata"] = Json{{"RequestId", requestId}, {"HTTPStatusCode", httpStatus}};
  return out;
}

RestS3Client::RestS3Client(ServiceEndpoint endpoint,
                           std::shared_ptr<CredentialsProvider> credentials,
                           std::shared_ptr<http::Transport> transport)
    : endpoint_(std::move(endpoint)),
      credentials_(std::move(credentials)),
      transport_(std::move(transport)) {}

std::string RestS3Client::regionOf(const std::string& bucket) const {
  auto it = bucketRegions_.find(bucket);
  // The endpoint's region is the first guess until a reply has named the bucket's own.
  return it == bucketRegions_.end() ? endpoint_.region : it->second;
}

std::string RestS3Client::objectUrl(const std::string& bucket, const std::string& key) const {
  // With an empty bucket the first part of the key would stand where the bucket name belongs.
  if (bucket.empty()) throw ValueError("Invalid bucket name \"\"");
  std::string encodedKey = uriEncode(key, true);
  // A custom endpoint gets the bucket in the path, whatever its name, and its URL does not depend
  // on the region.
  if (endpoint_.custom) return endpoint_.url + "/" + uriEncode(bucket) + "/" + encodedKey;
  std::string region = regionOf(bucket);
  std::string host =
      "s3." + region + (region.rfind("cn-", 0) == 0 ? ".amazonaws.com.cn" : ".amazonaws.com");
  if (virtualHostable(bucket)) return "https://" + bucket + "." + host + "/" + encodedKey;
  return "https://" + host + "/" + uriEncode(bucket) + "/" + encodedKey;
}

http::Response RestS3Client::attempt(const std::string& method, const std::string& url,
                                     const std::string& region, const std::string& body) {
  auto make = [&] {
    http::Request r;
    r.method = method;
    r.url = url;
    r.body = body;
    SigningOptions opt;
    opt.region = region;
    opt.service = endpoint_.signingName;
    opt.time = clock().now();
    // S3 signs the path just as it is sent. Keys may hold "//" or "..", and normalising them or
    // encoding the path a second time would give a signature that does not match.
    opt.normalizePath = false;
    opt.encodePathAgain = false;
    opt.signPayload = true;
    signHttpRequest(r, credentials_->credentials(), opt);
    return r;
  };
  // Passed as idempotent for every method: repeating a read, a PUT of the same bytes or a DELETE
  // of the same key asks for the same end state. Lost replies are therefore retried too.
  return sendWithRetries(
             *transport_, make, true,
             [](const http::Response& r) { return readErrorReply(r).code; }, quota_)
      .response;
}

http::Response RestS3Client::send(const std::string& operation, const std::string& method,
                                  const std::string& bucket, const std::string& key,
                                  const std::string& query, const std::string& body) {
  // A lambda and not a string, because the host depends on the remembered region and has to be
  // worked out again after that changes.
  auto urlOf = [&] { return objectUrl(bucket, key) + (query.empty() ? "" : "?" + query); };
  std::string region = regionOf(bucket);
  http::Response r = attempt(method, urlOf(), region, body);
  std::string bucketRegion = r.header("x-amz-bucket-region");
  // A 400 counts as well, since S3 answers a signature made for the wrong region that way. The
  // region must differ from the one just used, otherwise the repeat would fail the same way.
  if (!endpoint_.custom && (r.status == 301 || r.status == 307 || r.status == 400) &&
      !bucketRegion.empty() && bucketRegion != region) {
    // Has to be stored before urlOf is called again, so that the host and the signing region
    // agree.
    bucketRegions_[bucket] = bucketRegion;
    r = attempt(method, urlOf(), bucketRegion, body);
  }
  // Also covers the repeated request: a second redirect is reported as an error and not followed.
  if (r.status >= 300) throw errorFromReply("s3", operation, r);
  return r;
}

Json RestS3Client::listObjectsV2(const std::string& bucket, const std::string& prefix,
                                 const std::string& continuationToken) {
  std::string query = "list-type=2";
  // The token comes from the previous page's "NextContinuationToken" and is encoded because it may
  // hold characters with a meaning in a query.
  if (!continuationToken.empty()) query += "&continuation-token=" + uriEncode(continuationToken);
  query += "&prefix=" + uriEncode(prefix);
  // The empty key makes the URL end in "/", which addresses the bucket itself.
  http::Response r = send("ListObjectsV2", "GET", bucket, "", query, "");
  return listObjectsV2Record(r.body, r.status, r.header("x-amz-request-id"));
}

void RestS3Client::uploadFile(const std::string& localPath, const std::string& bucket,
                              const std::string& key) {
  // The whole file is read before anything is sent, so each attempt signs and sends the same bytes
  // even if the file changes meanwhile.
  send("PutObject", "PUT", bucket, key, "", readLocalFile(localPath));
}

void RestS3Client::downloadFile(const std::string& bucket, const std::string& key,
                                const std::string& localPath) {
  // An error reply throws before the local file is touched, so an existing copy survives a failed
  // download.
  http::Response r = send("GetObject", "GET", bucket, key, "", "");
  writeFileAtomically(localPath, r.body);
}

void RestS3Client::deleteObject(const std::string& bucket, const std::string& key) {
  // The reply is dropped; a failure shows only as an exception.
  send("DeleteObject", "DELETE", bucket, key, "", "");
}

}  // namespace corvane::aws
