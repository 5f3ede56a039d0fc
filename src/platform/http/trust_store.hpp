#pragma once
// The certificates a TLS client trusts, read once per process for each CA file
// and folder and shared by every connection that trusts that set.
//
// Reading a PEM bundle is costly (the system bundle of ~145 certificates takes
// about 50 ms of CPU), and every connection that must not reuse a kept-alive
// one would otherwise read it again.
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace corvane::http {

// A reference to a shared store; the store itself is never changed after it is
// loaded, so any number of connections and threads may use it.
using TrustStore = std::shared_ptr<X509_STORE>;

// The store holding the certificates of the PEM file `caFile` and looking up
// issuers in the hashed certificate folder `caDir` (either may be empty: none),
// with the verification flags a libcurl connection gives its own store
// (trusted certificates first, a trusted intermediate may end the chain).
//
// The file is read on first use; later calls hand out the same store while the
// file is unchanged (same device, inode, size, modification and change times)
// and read it again once it was replaced or rewritten. nullptr when the file
// cannot be read or holds no certificate, or the folder cannot be used; the
// caller then leaves both to libcurl, which reports the fault in its words.
// Safe to call from several threads.
TrustStore sharedTrustStore(const std::string& caFile, const std::string& caDir);

}  // namespace corvane::http
