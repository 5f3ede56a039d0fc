#pragma once
// An HTTP/1.1 proxy on a loopback port in front of a loopback server (moto),
// for showing what a client does when a connection dies after its request
// arrived:
//
//   fakes::DroppingProxy proxy(moto.port());
//   proxy.dropAfterForwarding("Action=AllocateAddress");
//   // point AWS_ENDPOINT_URL at proxy.endpoint(), run, then
//   proxy.count("Action=AllocateAddress")   // how often it arrived
//
// Each request is passed on to the server (on a connection of its own) and
// the server's reply handed back on the client's connection, which stays
// open for the next request, the way a kept-alive connection to AWS does.
// A request chosen by dropAfterForwarding() reaches the server, which acts
// on it, but its reply is thrown away and the client's connection closed
// without a word. A request chosen by refuse() never reaches the server: the
// proxy answers it with 403 AccessDenied, as S3 answers a request the
// caller may not make.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::fakes {

class DroppingProxy {
 public:
  explicit DroppingProxy(int upstreamPort);
  ~DroppingProxy();
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  // "http://127.0.0.1:<port>"
  std::string endpoint() const;

  // The next `times` requests whose head or body holds `marker` are dropped
  // after the server has answered them.
  void dropAfterForwarding(const std::string& marker, int times = 1);
  // The next `times` requests whose head or body holds `marker` are not
  // passed on: each gets "403 Forbidden" with an S3 AccessDenied error.
  void refuse(const std::string& marker, int times = 1);

  // Every request that arrived (head and body as received), in order.
  std::vector<std::string> requests() const;
  // How many of them hold `marker`.
  int count(const std::string& marker) const;
  // How many client connections were accepted.
  int connections() const { return connections_; }

 private:
  void acceptLoop();
  void serve(int client);
  enum class Fate { kPass, kDrop, kRefuse };
  Fate fateOf(const std::string& request);

  int upstreamPort_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::pair<std::string, int>> drops_;
  std::vector<std::pair<std::string, int>> refusals_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace corvane::fakes
