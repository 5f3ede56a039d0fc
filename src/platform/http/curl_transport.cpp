#include "platform/http/curl_transport.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/base/atomic_file.hpp"
#include "platform/http/trust_store.hpp"

namespace corvane::http {
namespace {

// libcurl's built-in CA file and folder (on Debian /etc/ssl/certs/
// ca-certificates.crt and /etc/ssl/certs), which it uses when none is set.
struct DefaultTrust {
  std::string file;
  std::string dir;
};
DefaultTrust defaultTrust;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw TransportError(TransportError::Kind::Other, false, "HTTP: libcurl failed to start");
    if (CURL* probe = curl_easy_init()) {
      char* file = nullptr;
      char* dir = nullptr;
      if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file)
        defaultTrust.file = file;
      if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &dir) == CURLE_OK && dir)
        defaultTrust.dir = dir;
      curl_easy_cleanup(probe);
    }
  });
}

// Called by libcurl for each new TLS connection, before the handshake: the
// connection trusts the shared store (`user`) in place of its own empty one.
CURLcode useSharedStore(CURL*, void* sslContext, void* user) {
  // Takes a reference of its own and drops the context's store.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

bool isHttps(const std::string& url) {
  static const std::string scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

struct CurlHeaders {
  curl_slist* list = nullptr;
  ~CurlHeaders() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) throw std::bad_alloc();
    list = next;
  }
};

// The reply body, kept within the request's limit.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool overflowed = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (n > sink->limit - std::min(sink->limit, sink->body->size())) {
    sink->overflowed = true;
    return 0;  // libcurl ends the transfer (CURLE_WRITE_ERROR)
  }
  sink->body->append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new status line (after a 100 Continue): start over
  } else if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !headers->empty()) {
    headers->back().second += " " + line.substr(line.find_first_not_of(" \t"));
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    headers->emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

bool hasHeader(const Headers& headers, const std::string& name) {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

TransportError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TransportError::Kind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError::Kind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return TransportError::Kind::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return TransportError::Kind::Connection;
    default:
      return TransportError::Kind::Other;
  }
}

const char* kindText(TransportError::Kind kind) {
  switch (kind) {
    case TransportError::Kind::Connect:
      return "could not connect";
    case TransportError::Kind::Timeout:
      return "timed out";
    case TransportError::Kind::Tls:
      return "TLS failure";
    case TransportError::Kind::Connection:
      return "connection failed";
    case TransportError::Kind::Other:
      break;
  }
  return "request failed";
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlOptions options) : options_(std::move(options)) {
    globalInit();
    handle_ = newHandle();
  }
  ~CurlTransport() override { curl_easy_cleanup(handle_); }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Response send(const Request& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Trust trust = trustFor(request);
    // The handle keeps connections and TLS sessions for reuse. Either would
    // let a request skip verification under the trust it now has (a resumed
    // session is not verified again), so a handle whose trust changed is
    // replaced by a fresh one.
    if (used_ &&
        (trust.file != trust_.file || trust.dir != trust_.dir || trust.store != trust_.store)) {
      CURL* fresh = newHandle();
      curl_easy_cleanup(handle_);
      handle_ = fresh;
    }
    trust_ = trust;
    used_ = true;
    CURL* h = handle_;
    curl_easy_reset(h);

    Response response;
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    applyTrust(h);
    // libcurl sends a request again, unasked, when the kept-alive connection
    // it reused dies before any reply byte arrives; the server may well have
    // acted on the first copy. A request that must not arrive twice therefore
    // never rides on a reused connection.
    if (!request.isIdempotent()) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

    const std::string& method = request.method;
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      if (method != "GET" || !request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      }
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CurlHeaders headers;
    for (const auto& [name, value] : request.headers)
      headers.add(value.empty() ? name + ";" : name + ": " + value);
    if (!hasHeader(request.headers, "Content-Type")) headers.add("Content-Type:");
    if (!hasHeader(request.headers, "Expect")) headers.add("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    BodySink sink{&response.body, request.maxReplyBytes};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // A reply that announces a larger body is refused before it is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxReplyBytes));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

    CURLcode code = curl_easy_perform(h);
    if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) {
      throw TransportError(TransportError::Kind::Other, true,
                           request.method + " " + redactUrl(request.url) + ": reply larger than " +
                               byteSizeText(request.maxReplyBytes));
    }
    if (code != CURLE_OK) {
      long requestSize = 0;
      curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestSize);
      auto kind = kindOf(code);
      bool mayHaveBeenSent = requestSize > 0 && kind != TransportError::Kind::Connect &&
                             kind != TransportError::Kind::Tls;
      throw TransportError(kind, mayHaveBeenSent, describe(request, kind, code, errorText));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  // "<METHOD> <scheme://host/path>: <kind> (<libcurl's reason>)". libcurl's
  // reason names hosts, ports and certificate problems; should it ever quote
  // the query string, it is left out for the generic text of the code.
  static std::string describe(const Request& request, TransportError::Kind kind, CURLcode code,
                              const char* errorText) {
    std::string reason = errorText && *errorText ? errorText : curl_easy_strerror(code);
    auto q = request.url.find('?');
    if (q != std::string::npos && q + 1 < request.url.size() &&
        reason.find(request.url.substr(q + 1)) != std::string::npos)
      reason = curl_easy_strerror(code);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return request.method + " " + redactUrl(request.url) + ": " + kindText(kind) + " (" + reason +
           ")";
  }

  // The certificates a request trusts: the PEM file (the transport's own
  // bundle, else SSL_CERT_FILE, else libcurl's default) and libcurl's default
  // folder; the store shared by every connection with that trust, loaded for
  // the first https request (nullptr before, or when it could not be loaded).
  struct Trust {
    std::string file;
    std::string dir;
    TrustStore store;
  };

  Trust trustFor(const Request& request) const {
    Trust trust{options_.caBundle, defaultTrust.dir, nullptr};
    if (trust.file.empty()) {
      const char* env = std::getenv("SSL_CERT_FILE");
      trust.file = env && *env ? env : defaultTrust.file;
    }
    if (isHttps(request.url))
      trust.store = sharedTrustStore(trust.file, trust.dir);
    else if (trust.file == trust_.file && trust.dir == trust_.dir)
      trust.store = trust_.store;  // plain HTTP needs none; keep the handle's
    return trust;
  }

  // With a shared store, libcurl is given no CA file or folder (it would read
  // them for each connection) and no CA cache of its own (which would put the
  // store it cached in place of the one handed over); the store goes to each
  // new connection through the SSL context callback. Without one, libcurl
  // reads file and folder itself and reports what is wrong with them.
  void applyTrust(CURL* h) {
    if (trust_.store && curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, useSharedStore) == CURLE_OK) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, trust_.store.get());
      curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
      return;
    }
    curl_easy_setopt(h, CURLOPT_CAINFO, trust_.file.empty() ? nullptr : trust_.file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, trust_.dir.empty() ? nullptr : trust_.dir.c_str());
  }

  static CURL* newHandle() {
    CURL* h = curl_easy_init();
    if (!h)
      throw TransportError(TransportError::Kind::Other, false, "HTTP: libcurl failed to start");
    return h;
  }

  CurlOptions options_;
  Trust trust_;
  CURL* handle_ = nullptr;
  bool used_ = false;  // whether handle_ has carried a request
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Transport> makeCurlTransport(const CurlOptions& options) {
  return std::make_shared<CurlTransport>(options);
}

}  // namespace corvane::http
