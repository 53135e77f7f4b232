/*
 * Keeps one TestNode per index and adds each connected one to a single epoll instance under that
 * index. On readiness, all of the node's packets are drained into its NodeLog. runUntil alternates
 * a done() check with an epoll wait of at most 10 ms, so done() sees fresh logs and lastActivity_.
 * A closed node is taken out of epoll once; nodes that failed to connect stay in nodes_ but are
 * never polled.
 */
#include "control_load/NodeSwarm.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <string>

#include "common/Stopwatch.h"
#include "support/NodePackets.h"

namespace bench {

namespace {
// Widens each char to char16_t, which is exact here because the prefixes and digits are ASCII.
std::u16string numbered(const char* prefix, std::size_t number) {
  std::string text = prefix + std::to_string(number);
  return std::u16string(text.begin(), text.end());
}
}  // namespace

NodeSwarm::NodeSwarm(std::uint16_t port, int count) : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  logs_.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto node = std::make_unique<TestNode>(port);
    if (node->connected()) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = static_cast<std::uint64_t>(i);
      epoll_ctl(epoll_, EPOLL_CTL_ADD, node->fd(), &event);
    }
    nodes_.push_back(std::move(node));
  }
}

NodeSwarm::~NodeSwarm() {
  // The nodes, and with them their sockets, go before the epoll descriptor.
  nodes_.clear();
  if (epoll_ >= 0) close(epoll_);
}

int NodeSwarm::connected() const {
  int count = 0;
  for (const auto& node : nodes_) count += node->connected() ? 1 : 0;
  return count;
}

void NodeSwarm::registerAll(int servicesPerNode) {
  lastActivity_ = nowSeconds();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    std::vector<std::u16string> services;
    // Service numbers are i*100+s: node 2 with 3 services gets svc-200, svc-201 and svc-202. Names
    // stay distinct only while servicesPerNode is at most 100.
    for (int s = 0; s < servicesPerNode; ++s) services.push_back(numbered("svc-", i * 100 + s));
    nodes_[i]->send(nodepackets::nodeRegister(numbered("load-", i), 1, 0, services));
  }
}

bool NodeSwarm::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  constexpr int kMaxEvents = 256;
  constexpr int kSliceMs = 10;  // how often done() is asked while nothing arrives
  Deadline deadline(timeoutSeconds);
  epoll_event events[kMaxEvents];
  while (!done()) {
    if (deadline.expired()) return false;
    // The timeout is 0 once the deadline has passed. A count of -1 (error or interrupt) runs the
    // loop zero times.
    int count = epoll_wait(epoll_, events, kMaxEvents, deadline.leftMs(kSliceMs));
    double now = nowSeconds();
    for (int i = 0; i < count; ++i) readNode(events[i].data.u64, now);
  }
  return true;
}

void NodeSwarm::readNode(std::size_t index, double now) {
  TestNode& node = *nodes_[index];
  bool open = node.poll();
  while (std::optional<PacketBytes> packet = node.next()) record(logs_[index], *packet, now);
  if (!open && !logs_[index].closed) {
    logs_[index].closed = true;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, node.fd(), nullptr);
  }
}

void NodeSwarm::record(NodeLog& log, const PacketBytes& packet, double now) {
  switch (nodepackets::command(packet)) {
    case packet::PING:
      if (log.firstPing < 0) log.firstPing = now;
      break;
    case packet::NODE_REGISTER_REPLY:
      if (log.reply < 0) {
        log.reply = now;
        // Only the first reply is logged; later ones still refresh lastActivity_.
        log.replyResult = nodepackets::u32(packet, packet::reply::kFirst);
      }
      lastActivity_ = now;
      break;
    case packet::SERVICE_CHANGED:
      log.lastChanged = now;
      ++log.changedCount;
      lastActivity_ = now;
      break;
    default:
      break;
  }
}

}  // namespace bench
