#pragma once

// Serves simulated cameras to other processes over a UNIX socket. The socket
// lives in a folder only its owner can enter, and only peers of the same user
// are served. Each request is answered by the service its first byte names;
// the kernel service is built in, others (the simple-class device) register
// themselves.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class KernelService;

class SimHost {
 public:
  // Answers one request (service byte stripped). `connection` identifies the
  // client connection for per-connection state; returns false to drop the
  // connection (malformed request).
  using Service = std::function<bool(uint64_t connection, const uint8_t* request, size_t size,
                                     std::vector<uint8_t>& reply)>;
  // Called when a connection ends, so a service can release its state.
  using DisconnectHook = std::function<void(uint64_t connection)>;

  explicit SimHost(std::shared_ptr<KernelService> kernel);
  ~SimHost();

  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // Register before Start().
  void RegisterService(uint8_t service, Service handler, DisconnectHook on_disconnect = nullptr);

  // Creates the socket at `socket_path`; its folder must exist with mode 0700
  // and belong to this user, or not exist (it is then created so). A stale
  // socket file is replaced. Returns false with `error` set on failure.
  bool Start(const std::string& socket_path, std::string* error);
  // Stops accepting, closes every connection and joins all threads.
  void Stop();

  // Time a client gets to finish sending a message it has started.
  void SetMessageTimeoutMs(int ms) { message_timeout_ms_ = ms; }
  // Time a client that holds no open handle may stay silent before its
  // connection is closed (0: no limit). Clients reconnect on their next
  // request. When every place is taken, a new client also displaces the
  // client idle the longest among those holding no handle.
  void SetIdleTimeoutMs(int ms) { idle_timeout_ms_ = ms; }
  // The longest a client's poll may hold its connection's thread (1000 ms
  // by default); a longer timeout it asks for is cut to this.
  void SetMaxPollMs(int ms) { max_poll_ms_ = ms; }
  // Connections being served now.
  size_t ConnectionCount();

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(std::shared_ptr<Connection> connection);
  bool HandleKernel(uint64_t connection, const uint8_t* p, size_t n, std::vector<uint8_t>& reply);
  void KernelDisconnect(uint64_t connection);
  // Both with mutex_ held.
  bool HoldsStateLocked(uint64_t connection) const;
  bool EvictIdleLocked();

  std::shared_ptr<KernelService> kernel_;
  std::map<uint8_t, std::pair<Service, DisconnectHook>> services_;
  std::string socket_path_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::atomic<int> message_timeout_ms_{5000};
  std::atomic<int> idle_timeout_ms_{30000};
  std::atomic<int> max_poll_ms_{1000};
  std::thread accept_thread_;
  std::mutex mutex_;
  uint64_t next_connection_ = 1;
  std::vector<std::shared_ptr<Connection>> connections_;
  // Kernel handles opened by each connection, closed when it goes away.
  std::map<uint64_t, std::vector<int>> kernel_handles_;
};

}  // namespace sim
