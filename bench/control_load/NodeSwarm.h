#pragma once
// Many nodes of the control protocol on one epoll thread: each connects, registers when told, and
// notes when its packets arrive. PINGs only show that the center has accepted the connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/TestNode.h"

namespace bench {

/// What one node saw, in seconds of the steady clock (-1: not yet).
struct NodeLog {
  double firstPing = -1;
  double reply = -1;
  std::uint32_t replyResult = 0;
  double lastChanged = -1;
  int changedCount = 0;
  bool closed = false;
};

class NodeSwarm {
 public:
  /// Connects count nodes to 127.0.0.1:port one after the other; connected() tells how many made it.
  NodeSwarm(std::uint16_t port, int count);
  ~NodeSwarm();
  NodeSwarm(const NodeSwarm&) = delete;
  NodeSwarm& operator=(const NodeSwarm&) = delete;

  int connected() const;
  /// Sends every node its NODE_REGISTER with servicesPerNode services, all at once.
  void registerAll(int servicesPerNode);
  /// Reads what arrives until done() holds or timeoutSeconds pass; returns done().
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

  const std::vector<NodeLog>& logs() const { return logs_; }
  /// When the last NODE_REGISTER_REPLY or SERVICE_CHANGED arrived at any node.
  double lastActivity() const { return lastActivity_; }

 private:
  void readNode(std::size_t index, double now);
  void record(NodeLog& log, const PacketBytes& packet, double now);

  int epoll_ = -1;
  std::vector<std::unique_ptr<TestNode>> nodes_;
  std::vector<NodeLog> logs_;
  double lastActivity_ = 0;
};

}  // namespace bench
