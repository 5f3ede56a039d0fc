/*
 * Checks that a trust store is loaded from a certificate file once, shared by later callers and
 * loaded anew when the file is replaced. The fixture makes real certificates in a temporary folder
 * with the openssl command, and each subject name tells which file a store was read from.
 * Comparing the raw pointers shows whether two calls got the same store. Files without a
 * certificate must give a null store and leave OpenSSL's error queue empty.
 */
#include "platform/http/trust_store.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvane::http {
namespace {

namespace fs = std::filesystem;

class TrustStoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests within one
    // process reuse the path, so TearDown has to empty it.
    dir_ = fs::temp_directory_path() / ("corvane-trust-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A self-signed certificate with common name `cn`, written to `name`.
  void makeCert(const std::string& name, const std::string& cn) {
    // Needs openssl on the PATH. Its output is discarded, so the exit status is the only sign of
    // failure. The key goes to a separate file, which leaves `name` with just the certificate.
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
        " -subj /CN=" +
        cn + " -keyout " + path(name + ".key") + " -out " + path(name) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string subjectsOf(X509_STORE* store) {
    std::string out;
    // The get1 call returns a list that the caller owns, with a reference on each certificate, so
    // both are released with sk_X509_pop_free below.
    STACK_OF(X509)* certs = X509_STORE_get1_all_certs(store);
    for (int i = 0; i < sk_X509_num(certs); ++i) {
      char name[256];
      X509_NAME_oneline(X509_get_subject_name(sk_X509_value(certs, i)), name, sizeof name);
      out += std::string(out.empty() ? "" : " ") + name;
    }
    sk_X509_pop_free(certs, X509_free);
    return out;
  }
  fs::path dir_;
};

TEST_F(TrustStoreFiles, AFileIsReadOnceAndAgainOnlyWhenReplaced) {
  makeCert("a.pem", "first");
  makeCert("b.pem", "second");
  fs::copy_file(path("a.pem"), path("ca.pem"));

  TrustStore first = sharedTrustStore(path("ca.pem"), "");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(subjectsOf(first.get()), "/CN=first");
  EXPECT_EQ(sharedTrustStore(path("ca.pem"), "").get(), first.get());
  // The flags libcurl gives each connection's store are there already.
  const unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(first.get()));
  // Masking first lets the store carry other flags too, while both of these must be set.
  EXPECT_EQ(flags & (X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN),
            X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  // The same file with a certificate folder is another trusted set.
  TrustStore withDir = sharedTrustStore(path("ca.pem"), dir_.string());
  ASSERT_NE(withDir, nullptr);
  EXPECT_NE(withDir.get(), first.get());
  EXPECT_EQ(sharedTrustStore(path("ca.pem"), dir_.string()).get(), withDir.get());

  // The new content is written beside the old file and then renamed over it, so the path holds
  // either the whole old file or the whole new one.
  fs::copy_file(path("b.pem"), path("ca.pem.new"));
  fs::rename(path("ca.pem.new"), path("ca.pem"));
  TrustStore second = sharedTrustStore(path("ca.pem"), "");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(subjectsOf(second.get()), "/CN=second");
  EXPECT_EQ(subjectsOf(first.get()), "/CN=first");  // unchanged for those holding it
  EXPECT_EQ(sharedTrustStore(path("ca.pem"), "").get(), second.get());
}

TEST_F(TrustStoreFiles, NoStoreForAFileThatHoldsNoCertificate) {
  std::ofstream(path("empty.pem")).close();
  std::ofstream(path("text.pem")) << "not a certificate\n";
  for (const char* name : {"missing.pem", "empty.pem", "text.pem"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sharedTrustStore(path(name), ""), nullptr);
    // Peeking does not remove an error, so one left by an earlier name would fail the later ones
    // as well.
    EXPECT_EQ(ERR_peek_error(), 0u);  // nothing left queued for libcurl's error texts
  }
}

}  // namespace
}  // namespace corvane::http
