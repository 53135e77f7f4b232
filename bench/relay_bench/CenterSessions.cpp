/*
 * Drives the center's control protocol from the benchmark side. registerNodes connects one
 * requester and one server node per pair, then reads every node until the center stops sending
 * registration replies and broadcasts. open sends a session request from each requester at once
 * and polls every node until each session reaches SESSION_RESULT 1. Each session's progress lives
 * in a Setup record: advance passes each pair's packets to the two handlers, which fill that
 * record and connect the data pipes as ports are announced. open indexes requesters_ and servers_
 * by pair, so registerNodes must already have run with at least count pairs.
 */
#include "relay_bench/CenterSessions.h"

#include <poll.h>

#include "common/Stopwatch.h"
#include "support/NodePackets.h"

namespace bench {

namespace {

const std::u16string kService = u"bench-relay";

// Pair 3 on side "a" gives bench-a3. Each char is widened to char16_t on its own, which keeps
// these ASCII-only names intact.
std::u16string nodeName(const char* side, std::size_t pair) {
  std::string text = std::string("bench-") + side + std::to_string(pair);
  return std::u16string(text.begin(), text.end());
}

/// Where one session stands; every step is remembered so a stuck session can say where it stopped.
struct Setup {
  std::uint32_t requestId = 0;
  double requestedAt = 0;
  std::uint32_t sessionId = 0;
  std::uint32_t srcPort = 0, dstPort = 0;
  bool srcReady = false, dstReady = false, connected = false;
  // -1 until a SESSION_RESULT arrives; 1 means the session is established, and any other value
  // means the center refused it.
  int result = -1;

  std::string describe() const {
    return "request " + std::to_string(requestId) + ": SESSION_SRC_READY " +
           (srcReady ? "port " + std::to_string(srcPort) : std::string("missing")) + ", SESSION_DST_READY " +
           (dstReady ? "port " + std::to_string(dstPort) : std::string("missing")) + ", SESSION_CONNECTED " +
           (connected ? "answered" : "missing") + ", SESSION_RESULT " +
           (result < 0 ? std::string("missing") : std::to_string(result));
  }
};

/// Waits up to timeoutMs until one of the nodes has something to read.
void waitAny(const std::vector<TestNode*>& nodes, int timeoutMs) {
  std::vector<pollfd> fds;
  for (TestNode* node : nodes) fds.push_back(pollfd{node->fd(), POLLIN, 0});
  // The return value is not looked at, because callers drain every node after each wait whatever
  // woke it.
  poll(fds.data(), fds.size(), timeoutMs);
}

}  // namespace

bool CenterSessions::registerNodes(int pairs, std::string& error) {
  for (int i = 0; i < pairs; ++i) {
    requesters_.push_back(std::make_unique<TestNode>(nodePort_));
    servers_.push_back(std::make_unique<TestNode>(nodePort_));
    // Requesters register with no services and servers with kService, and open later asks
    // requester i for kService on server i by name.
    bool sent = requesters_.back()->send(nodepackets::nodeRegister(nodeName("a", i), 1, 0, {})) &&
                servers_.back()->send(nodepackets::nodeRegister(nodeName("b", i), 2, 0, {kService}));
    if (!sent) {
      error = "a node could not connect to the center or send NODE_REGISTER";
      return false;
    }
  }
  // Replies and SERVICE_CHANGED broadcasts leave one per node per 20 ms tick; let them all go out.
  constexpr double kQuietSeconds = 0.5, kTimeoutSeconds = 30;
  int accepted = 0;
  // waitQuiet also counts the accepting registration replies it sees along the way.
  if (!waitQuiet(kQuietSeconds, kTimeoutSeconds, accepted)) {
    error = "the center kept sending control packets for 30 s after the registrations";
    return false;
  }
  // Every node must have been accepted: with 4 pairs, 8 accepting replies are expected.
  if (accepted != 2 * pairs) {
    error = "only " + std::to_string(accepted) + " of " + std::to_string(2 * pairs) +
            " nodes received NODE_REGISTER_REPLY with result 1";
    return false;
  }
  return true;
}

bool CenterSessions::waitQuiet(double quietSeconds, double timeoutSeconds, int& accepted) {
  std::vector<TestNode*> all;
  for (auto& node : requesters_) all.push_back(node.get());
  for (auto& node : servers_) all.push_back(node.get());
  Deadline deadline(timeoutSeconds);
  double lastPacket = nowSeconds();
  // Any packet other than PING resets lastPacket, so the loop ends only after quietSeconds with
  // nothing but PINGs. The deadline bounds a center that never goes quiet.
  while (nowSeconds() - lastPacket < quietSeconds) {
    if (deadline.expired()) return false;
    waitAny(all, 10);
    for (TestNode* node : all) {
      node->poll();
      // next yields packets already buffered by poll and returns empty once they are used up.
      while (std::optional<PacketBytes> packet = node->next()) {
        std::uint32_t code = nodepackets::command(*packet);
        if (code != packet::PING) lastPacket = nowSeconds();
        // The field at reply::kFirst holding 1 is what counts as an accepted registration.
        if (code == packet::NODE_REGISTER_REPLY && nodepackets::u32(*packet, packet::reply::kFirst) == 1) ++accepted;
      }
    }
  }
  return true;
}

namespace {

// Returns false only on failure, with error set. It ignores other commands and any packet whose
// request id is not this session's, such as leftovers from an earlier open. Both SESSION_SRC_READY
// and SESSION_RESULT are read through the srcReady offsets for request id and port-or-result.
bool onRequesterPacket(const PacketBytes& p, Setup& setup, OpenPair& pair, std::string& error) {
  using namespace packet;
  std::uint32_t code = nodepackets::command(p);
  if (code != SESSION_SRC_READY && code != SESSION_RESULT) return true;
  if (nodepackets::u32(p, srcReady::kReqId) != setup.requestId) return true;
  if (code == SESSION_RESULT) {
    setup.result = static_cast<int>(nodepackets::u32(p, srcReady::kPortOrResult));
    if (setup.result != 1) error = "the center ended the session with SESSION_RESULT 0; " + setup.describe();
    return setup.result == 1;
  }
  setup.srcReady = true;
  setup.sessionId = nodepackets::u32(p, srcReady::kSessionId);
  setup.srcPort = nodepackets::u32(p, srcReady::kPortOrResult);
  // A's pipe connects as soon as its port is announced, before B's side is necessarily ready.
  pair.a = std::make_unique<TestPipe>(static_cast<std::uint16_t>(setup.srcPort));
  if (!pair.a->connected()) error = "cannot connect to the A-side port; " + setup.describe();
  return pair.a->connected();
}

bool onServerPacket(const PacketBytes& p, Setup& setup, OpenPair& pair, TestNode& server, std::string& error) {
  using namespace packet;
  std::uint32_t code = nodepackets::command(p);
  // Each B node serves one session at a time, so its ready packet needs no matching.
  if (code == SESSION_DST_READY && !setup.dstReady) {
    setup.dstReady = true;
    setup.dstPort = nodepackets::u32(p, dstReady::kDstLport);
    pair.b = std::make_unique<TestPipe>(static_cast<std::uint16_t>(setup.dstPort));
    if (!pair.b->connected()) error = "cannot connect to the B-side port; " + setup.describe();
    return pair.b->connected();
  }
  if (code == SESSION_CONNECTED && !setup.connected) {
    setup.connected = true;
    // The session id is read from offset 0 of SESSION_CONNECTED and echoed back with result 1 to
    // accept the session.
    std::uint32_t sessionId = nodepackets::u32(p, 0);
    return server.send(nodepackets::sessionReply(SESSION_CONNECTED_REPLY, sessionId, 1));
  }
  return true;
}

/// Handles what the pair's two nodes have received; false (with error) when the session failed.
bool advance(TestNode& requester, TestNode& server, Setup& setup, OpenPair& pair, std::string& error) {
  // Server packets are handled first, so in one pass B's pipe is connected and SESSION_CONNECTED
  // is answered before the requester's result is read.
  server.poll();
  while (std::optional<PacketBytes> p = server.next()) {
    if (!onServerPacket(*p, setup, pair, server, error)) return false;
  }
  requester.poll();
  // Reading stops as soon as result 1 is in, leaving any later requester packets queued for a
  // later call.
  while (setup.result != 1) {
    std::optional<PacketBytes> p = requester.next();
    if (!p) break;
    if (!onRequesterPacket(*p, setup, pair, error)) return false;
  }
  return true;
}

// Lists only sessions without result 1, one line each, with the step where each stopped.
std::string describeStuck(const std::vector<Setup>& setups, double seconds) {
  std::string text;
  for (const Setup& setup : setups) {
    if (setup.result != 1) text += "session not established within " + std::to_string(static_cast<int>(seconds)) +
                                   " s: " + setup.describe() + "\n";
  }
  return text;
}

}  // namespace

bool CenterSessions::open(int count, std::vector<OpenPair>& pairs, std::vector<double>& setupSeconds,
                          std::string& error) {
  // Setups are fresh on each call, and pairs is cleared and resized so that entry i always belongs
  // to node pair i.
  std::vector<Setup> setups(static_cast<std::size_t>(count));
  pairs.clear();
  pairs.resize(static_cast<std::size_t>(count));
  std::vector<TestNode*> involved;
  for (std::size_t i = 0; i < setups.size(); ++i) {
    // nextRequestId_ keeps counting across calls, so packets from an earlier open never match a
    // new request.
    setups[i].requestId = nextRequestId_++;
    setups[i].requestedAt = nowSeconds();
    // All requests go out before any reply is read, so the measured times include the center
    // handling them side by side.
    requesters_[i]->send(nodepackets::sessionRequest(nodeName("a", i), setups[i].requestId, nodeName("b", i), kService));
    involved.push_back(requesters_[i].get());
    involved.push_back(servers_[i].get());
  }
  constexpr double kSetupSeconds = 15;
  Deadline deadline(kSetupSeconds);
  // established counts sessions that reached result 1; the loop ends when it equals the number of
  // sessions.
  for (std::size_t established = 0; established < setups.size();) {
    if (deadline.expired()) {
      error = describeStuck(setups, kSetupSeconds);
      return false;
    }
    // The short 5 ms wait keeps the deadline checked often even when no node has data.
    waitAny(involved, 5);
    for (std::size_t i = 0; i < setups.size(); ++i) {
      // Finished sessions are skipped, so each session adds exactly one set-up time and its later
      // packets stay unread.
      if (setups[i].result == 1) continue;
      if (!advance(*requesters_[i], *servers_[i], setups[i], pairs[i], error)) return false;
      if (setups[i].result != 1) continue;
      // Requested at 10.00 s and seen established at 10.03 s gives 0.03 s.
      setupSeconds.push_back(nowSeconds() - setups[i].requestedAt);
      ++established;
    }
  }
  return true;
}

}  // namespace bench
