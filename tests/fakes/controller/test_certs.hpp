#pragma once
// Certificates made at test time: a certificate authority of its own and a
// server certificate for localhost / 127.0.0.1 signed by it. Nothing is
// shipped or reused between runs.
#include <string>

namespace corvane::fakes {

struct CertificateAuthority {
  std::string certPem;
  std::string keyPem;
};

struct ServerCertificate {
  std::string certPem;
  std::string keyPem;
};

// A fresh CA (EC P-256, valid from an hour ago for two days).
CertificateAuthority makeCertificateAuthority(const std::string& commonName);

// A server certificate for DNS:localhost and IP:127.0.0.1, signed by `ca`.
ServerCertificate makeServerCertificate(const CertificateAuthority& ca);

// Writes `pem` to `path` (whole, replacing any file there).
void writePem(const std::string& path, const std::string& pem);

}  // namespace corvane::fakes
