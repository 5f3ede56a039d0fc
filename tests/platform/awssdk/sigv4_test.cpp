// Signing checked against the published test vectors (header form): for each
// case the canonical request, string to sign, signature and Authorization
// header must match byte for byte.
#include "platform/awssdk/sigv4.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fakes/scripted/fake_time.hpp"

namespace corvane::aws {
namespace {

namespace fs = std::filesystem;

// Checks signing on two levels. The vector suite turns each case directory into one test:
// request.txt is parsed into a signing input, context.json gives credentials and options, and each
// intermediate result is compared with its own file. The last test starts from a URL instead and
// confirms that the result equals signing the same request split by hand. Files are read in binary
// mode, since a translated line ending would alter the bytes being compared.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parses request.txt: request line, headers (a line starting with blanks
// continues the previous header), blank line, body.
SigningInput parseRequest(const std::string& text) {
  SigningInput in;
  std::istringstream s(text);
  std::string line;
  std::getline(s, line);
  auto sp1 = line.find(' ');
  // The target lies between the first and the last space, so it may contain spaces itself: "GET /a
  // b HTTP/1.1" gives "/a b".
  auto sp2 = line.rfind(' ');
  in.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = target.find('?');
  in.path = target.substr(0, q);
  // The test for npos is needed: npos + 1 wraps to 0, and the whole target would come back as the
  // query.
  in.query = q == std::string::npos ? "" : target.substr(q + 1);
  while (std::getline(s, line) && !line.empty()) {
    if (line[0] == ' ' || line[0] == '\t') {
      // The line break and the leading blanks are kept, leaving it to the signer to fold them. A
      // continuation needs a header before it, because back() on an empty list is undefined.
      in.headers.back().second += "\n" + line;
    } else {
      auto colon = line.find(':');
      // The value is stored untrimmed, and a repeated name gets an entry of its own, so the order
      // and spacing of the vector reach the signer.
      in.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
  }
  // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
  // iterators do not skip whitespace, so the body keeps its newlines.
  std::string rest((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  in.body = rest;
  return in;
}

// Called when the suite is instantiated, before the tests run. A new case directory therefore
// becomes a test without a change here.
std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& e :
       fs::directory_iterator(fs::path(CORVANE_SOURCE_DIR) / "tests/testdata/sigv4/v4"))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order; sorting keeps the order of the tests the same on
  // each machine.
  std::sort(names.begin(), names.end());
  return names;
}

class SigV4Vectors : public ::testing::TestWithParam<std::string> {};

TEST_P(SigV4Vectors, MatchesEveryStep) {
  fs::path dir = fs::path(CORVANE_SOURCE_DIR) / "tests/testdata/sigv4/v4" / GetParam();
  auto ctx = nlohmann::json::parse(slurp(dir / "context.json"));
  // The token is read with a default because not every case has one; the two keys are required.
  Credentials creds{ctx["credentials"]["access_key_id"], ctx["credentials"]["secret_access_key"],
                    ctx["credentials"].value("token", ""), std::nullopt};
  SigningOptions opt;
  opt.region = ctx["region"];
  opt.service = ctx["service"];
  opt.time = fakes::FakeTime::at(ctx["timestamp"].get<std::string>().c_str());
  opt.normalizePath = ctx["normalize"];
  opt.signPayload = ctx["sign_body"];
  opt.omitSessionToken = ctx.value("omit_session_token", false);

  SigningResult r = signRequest(parseRequest(slurp(dir / "request.txt")), creds, opt);
  // Each value is computed from the one before it, so the first of these three to fail shows the
  // step that went wrong.
  EXPECT_EQ(r.canonicalRequest, slurp(dir / "header-canonical-request.txt"));
  EXPECT_EQ(r.stringToSign, slurp(dir / "header-string-to-sign.txt"));
  EXPECT_EQ(r.signature, slurp(dir / "header-signature.txt"));

  std::string signedText = slurp(dir / "header-signed-request.txt");
  auto auth = signedText.find("Authorization:");
  ASSERT_NE(auth, std::string::npos);
  // 14 is the length of "Authorization:". With the name at 100 and the line end at 180, this takes
  // 66 characters from position 114.
  std::string expectedAuth = signedText.substr(auth + 14, signedText.find('\n', auth) - auth - 14);
  ASSERT_FALSE(r.addedHeaders.empty());
  // It has to come last, since the signature inside it covers other headers added before it.
  EXPECT_EQ(r.addedHeaders.back().first, "Authorization");
  EXPECT_EQ(r.addedHeaders.back().second, expectedAuth);
  // Every added header appears in the signed request as the vectors show it.
  for (const auto& [name, value] : r.addedHeaders)
    EXPECT_THAT(signedText, ::testing::HasSubstr(name + ":" + value + "\n")) << name;
}

INSTANTIATE_TEST_SUITE_P(Published, SigV4Vectors, ::testing::ValuesIn(caseNames()),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "a-b" is
                           // registered as "a_b". The parameter is const, hence the copy.
                           std::string n = info.param;
                           // The cast is needed because isalnum is undefined for negative char
                           // values.
                           for (auto& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(SigV4, SignsAnOutgoingRequestFromItsUrl) {
  // The S3 form: the path as sent is the canonical path, the payload hash is
  // sent and signed, a non-default port is part of Host.
  http::Request req;
  req.method = "PUT";
  req.url = "http://127.0.0.1:5000/bucket/dir%20a/key.txt?x-id=PutObject";
  req.body = "hello";
  // Filled by position, so adding or moving a field in SigningOptions changes what these flags
  // mean.
  SigningOptions opt{"eu-west-1", "s3", fakes::FakeTime::at("2026-01-02T03:04:05Z"), false, false,
                     true,        false};
  Credentials creds{"AKID", "SECRET", "TOKEN", std::nullopt};
  signHttpRequest(req, creds, opt);

  ASSERT_EQ(req.headers.size(), 5u);
  EXPECT_EQ(req.headers[0], (std::pair<std::string, std::string>{"Host", "127.0.0.1:5000"}));
  EXPECT_EQ(req.headers[1].first, "X-Amz-Security-Token");
  EXPECT_EQ(req.headers[2],
            (std::pair<std::string, std::string>{"X-Amz-Date", "20260102T030405Z"}));
  EXPECT_EQ(req.headers[3].second, sha256Hex("hello"));
  // Only the part before the signature is spelled out; the signature is compared further down with
  // a second computation.
  EXPECT_THAT(req.headers[4].second,
              ::testing::StartsWith(
                  "AWS4-HMAC-SHA256 Credential=AKID/20260102/eu-west-1/s3/aws4_request, "
                  "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
                  "Signature="));

  // The same request with path, query and Host already separated, as signRequest expects it.
  SigningInput in{
      "PUT", "/bucket/dir%20a/key.txt", "x-id=PutObject", {{"Host", "127.0.0.1:5000"}}, "hello"};
  SigningResult again = signRequest(in, creds, opt);
  EXPECT_THAT(again.canonicalRequest,
              ::testing::StartsWith("PUT\n/bucket/dir%20a/key.txt\nx-id=PutObject\n"));
  // Equal values show that signHttpRequest took the URL apart and formed Host just as was done by
  // hand above.
  EXPECT_EQ(req.headers[4].second, again.addedHeaders.back().second);
  // The default port of the scheme is left out of Host.
  http::Request plain;
  plain.method = "GET";
  plain.url = "https://sts.amazonaws.com:443/";
  signHttpRequest(plain, creds, opt);
  EXPECT_EQ(plain.headers[0].second, "sts.amazonaws.com");
}

}  // namespace
}  // namespace corvane::aws
