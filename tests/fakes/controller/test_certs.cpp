/*
 * Builds a certificate authority and a server certificate with OpenSSL, passing keys and
 * certificates between steps as PEM text. Both kinds start from newCert, which sets serial,
 * validity, key and subject; the maker then sets the issuer, adds extensions and signs. Signing
 * comes last because the signature covers everything set before it. The server certificate is made
 * from the authority's PEM, so the authority must exist first. Steps guarded by check throw
 * std::runtime_error naming what failed.
 */
#include "fakes/controller/test_certs.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvane::fakes {
namespace {

// One overload per OpenSSL type lets a single deleter serve all three pointer aliases.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

std::string keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key output");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // BIO_get_mem_data points into the BIO's own buffer, which has no terminating NUL, so the text
  // is copied by length before bio frees it.
  return std::string(data, static_cast<size_t>(n));
}

std::string certPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate output");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

KeyPtr readKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "key input");
  return key;
}

CertPtr readCert(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "certificate input");
  return cert;
}

// The context tells OpenSSL where computed values come from: "hash" uses the key of `cert`, which
// must already be set, and "keyid" uses the issuer's subject key identifier. X509_add_ext stores a
// copy, so ext is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr newCert(EVP_PKEY* key, const std::string& commonName) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit, for example 0x9C becomes 0x1C, so the serial fits in 16 bytes without the
  // extra zero byte DER puts before a set top bit.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Offsets are seconds from now: starting an hour back tolerates a peer whose clock runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

}  // namespace

CertificateAuthority makeCertificateAuthority(const std::string& commonName) {
  KeyPtr key = newKey();
  CertPtr cert = newCert(key.get(), commonName);
  // The issuer is the certificate's own subject, and it is signed with its own key, which makes it
  // a root.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server certificate's "keyid" extension is taken from this identifier.
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "CA signature");
  return {certPem(cert.get()), keyPem(key.get())};
}

ServerCertificate makeServerCertificate(const CertificateAuthority& ca) {
  KeyPtr caKey = readKey(ca.keyPem);
  CertPtr caCert = readCert(ca.certPem);
  KeyPtr key = newKey();
  CertPtr cert = newCert(key.get(), "localhost");
  // Must equal the authority's subject, since verifiers find the issuer by that name.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  // Clients match the host against these entries, so connecting by name and by loopback address
  // both work.
  addExtension(cert.get(), caCert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "server certificate signature");
  return {certPem(cert.get()), keyPem(key.get())};
}

void writePem(const std::string& path, const std::string& pem) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << pem;
  // Closing flushes the buffered text, so a write that fails only at that point is still caught by
  // the test below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace corvane::fakes
