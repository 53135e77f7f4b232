/*
 * Sets up the relay tests: a center harness with two registered nodes, A and B, where B offers the
 * service "echo", plus the steps that open a session between them. request, connect and confirm
 * have to run in that order, because each one waits for the packet that the step before it makes
 * the center send, and establish runs all three in turn. transfer, receive and fillUntilStuck move
 * data through the relay with non-blocking sends and pump the center once per round so it can
 * forward bytes. Each of these loops ends on a round bound, not on a timeout. patternBytes
 * produces repeatable data, so the bytes that arrive can be compared with the bytes that were
 * sent.
 */
#include "RelayFixture.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/Singletons.h"
#include "relay/SessionManager.h"

using namespace nodepackets;

RelayFixture::RelayFixture(const std::string& settings)
    : center(settings), nodeA(center.port()), nodeB(center.port()) {
  EXPECT_EQ(registerAs(center, nodeA, u"A"), 1);
  EXPECT_EQ(registerAs(center, nodeB, u"B", {u"echo"}), 1);
  settle(center, nodeA);
  settle(center, nodeB);
}

OpenedSession RelayFixture::request(std::uint32_t reqId) {
  OpenedSession session;
  nodeA.send(sessionRequest(u"A", reqId, u"B", u"echo"));
  auto srcReady = awaitCommand(center, nodeA, packet::SESSION_SRC_READY);
  auto dstReady = awaitCommand(center, nodeB, packet::SESSION_DST_READY);
  EXPECT_TRUE(srcReady && dstReady);
  // On failure the session comes back with id and ports still 0.
  if (!srcReady || !dstReady) return session;
  // Both ports come from the ready packets, with the source port at the port-or-result field of
  // SRC_READY and the destination port at the DST_READY field.
  session.sessionId = u32(*srcReady, packet::srcReady::kSessionId);
  session.srcPort = static_cast<std::uint16_t>(u32(*srcReady, packet::srcReady::kPortOrResult));
  session.dstPort = static_cast<std::uint16_t>(u32(*dstReady, packet::dstReady::kDstLport));
  EXPECT_EQ(u32(*dstReady, packet::dstReady::kSessionId), session.sessionId);
  return session;
}

void RelayFixture::connect(OpenedSession& session, int receiveBufferA, int receiveBufferB) {
  // Both pipes connect to the session's two ports. The center then tells B with SESSION_CONNECTED,
  // whose first field is the session id.
  session.a = std::make_unique<TestPipe>(session.srcPort, nullptr, receiveBufferA);
  session.b = std::make_unique<TestPipe>(session.dstPort, nullptr, receiveBufferB);
  auto connected = awaitCommand(center, nodeB, packet::SESSION_CONNECTED);
  ASSERT_TRUE(connected);
  EXPECT_EQ(u32(*connected, 0), session.sessionId);
}

void RelayFixture::confirm(OpenedSession& session) {
  // A SESSION_CONNECTED_REPLY with result 1 from B makes the center send SESSION_RESULT to A,
  // carrying 1 in the port-or-result field.
  nodeB.send(sessionReply(packet::SESSION_CONNECTED_REPLY, session.sessionId, 1));
  auto result = awaitCommand(center, nodeA, packet::SESSION_RESULT);
  ASSERT_TRUE(result);
  EXPECT_EQ(u32(*result, packet::srcReady::kPortOrResult), 1u);
}

OpenedSession RelayFixture::establish(std::uint32_t reqId, int receiveBufferA, int receiveBufferB) {
  OpenedSession session = request(reqId);
  connect(session, receiveBufferA, receiveBufferB);
  confirm(session);
  return session;
}

void RelayFixture::receive(TestPipe& to, std::vector<std::uint8_t>& into, std::size_t expected) {
  // Stops once expected bytes have arrived, when readAvailable reports the connection closed, or
  // after 100000 rounds.
  for (int round = 0; round < 100000 && into.size() < expected; ++round) {
    center.pump(1);
    std::size_t before = into.size();
    if (!to.readAvailable(into)) break;
    // When a round brings nothing new, waits briefly for readability instead of spinning.
    if (into.size() == before) to.waitReadable(1);
  }
}

std::vector<std::uint8_t> RelayFixture::transfer(TestPipe& from, TestPipe& to, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> received;
  std::size_t sent = 0;
  // Sending and reading alternate. When the kernel buffer is full, a MSG_DONTWAIT send fails, and
  // it is tried again after pump lets the relay drain. MSG_NOSIGNAL avoids SIGPIPE if the peer has
  // closed.
  for (int round = 0; round < 200000 && received.size() < data.size(); ++round) {
    if (sent < data.size()) {
      ssize_t n = ::send(from.fd(), data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    center.pump(1);
    to.readAvailable(received);
  }
  return received;
}

std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  // Xorshift state taken from the seed, so the same seed always gives the same bytes. The +1 keeps
  // seed 0 from starting at the all-zero state, which would only ever produce zeros.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each byte is the low 8 bits of the state after one step.
    bytes[i] = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

int sessionCount() { return static_cast<int>(getSessionManager()->sessions().size()); }

std::vector<std::uint8_t> RelayFixture::fillUntilStuck(TestPipe& from, std::uint32_t seed) {
  // The fill stops at 96 MiB at most, or after 50 refused sends in a row.
  constexpr std::size_t kLimit = 96u << 20;
  std::vector<std::uint8_t> chunk = patternBytes(1 << 20, seed);
  std::vector<std::uint8_t> sent;
  int refusedInARow = 0;
  while (refusedInARow < 50 && sent.size() < kLimit) {
    // The offset walks round the 1 MiB chunk, so the bytes sent form one continuous repeating
    // pattern.
    std::size_t offset = sent.size() % chunk.size();
    ssize_t n = ::send(from.fd(), chunk.data() + offset, chunk.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      // Only the n bytes the kernel accepted are recorded, so the result matches exactly what
      // entered the connection.
      sent.insert(sent.end(), chunk.begin() + static_cast<std::ptrdiff_t>(offset),
                  chunk.begin() + static_cast<std::ptrdiff_t>(offset + static_cast<std::size_t>(n)));
      refusedInARow = 0;
    } else {
      ++refusedInARow;
    }
    center.pump(1);
  }
  return sent;
}
