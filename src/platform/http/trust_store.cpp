#include "platform/http/trust_store.hpp"

#include <openssl/err.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

namespace corvane::http {
namespace {

// What tells a rewritten or replaced file from the one that was read.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long modifiedNs = 0;
  long long changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool identify(const std::string& path, FileIdentity& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.size = st.st_size;
  out.modifiedNs = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  out.changedNs = static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return true;
}

TrustStore loadStore(const std::string& caFile, const std::string& caDir) {
  TrustStore store(X509_STORE_new(), X509_STORE_free);
  if (!store) return nullptr;
  bool loaded = (caFile.empty() || X509_STORE_load_file(store.get(), caFile.c_str()) == 1) &&
                (caDir.empty() || X509_STORE_load_path(store.get(), caDir.c_str()) == 1);
  // A failed load leaves its reasons queued on this thread; libcurl reads that
  // queue for its own error texts, so nothing of ours may linger there.
  ERR_clear_error();
  if (!loaded) return nullptr;
  // libcurl sets these on every connection's store when it verifies the peer.
  // Set here already, its setting them again changes nothing in a store that
  // other connections use at the same time.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

struct LoadedStore {
  FileIdentity file;
  TrustStore store;
};

}  // namespace

TrustStore sharedTrustStore(const std::string& caFile, const std::string& caDir) {
  // Kept for the life of the process (never destroyed, so no connection made
  // during exit finds it gone).
  static auto* mutex = new std::mutex;
  static auto* loaded = new std::map<std::pair<std::string, std::string>, LoadedStore>;

  FileIdentity identity;
  if (!caFile.empty() && !identify(caFile, identity)) return nullptr;
  std::lock_guard<std::mutex> lock(*mutex);
  auto key = std::make_pair(caFile, caDir);
  if (auto it = loaded->find(key); it != loaded->end() && it->second.file == identity)
    return it->second.store;
  TrustStore store = loadStore(caFile, caDir);
  if (!store) return nullptr;
  (*loaded)[key] = LoadedStore{identity, store};
  return store;
}

}  // namespace corvane::http
