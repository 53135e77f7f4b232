// Framing of the byte stream into packets, and paced, numbered sending, over real connections.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "support/NodeSteps.h"

namespace {
using namespace nodepackets;

/// A PING of total bytes whose body carries a recognisable pattern.
PacketBytes pingOfSize(std::uint32_t total) {
  // total must be at least the 20-byte header. Each body byte is i*7 modulo 256, so byte 37 holds
  // 259 - 256 = 3.
  std::vector<std::uint8_t> body(total - 20);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  return ping(body);
}

// The number of rows in the center's node table.
int rows() { return static_cast<int>(getClientNodeManager()->nodes.size()); }

TEST(ControlStream, PacketArrivingInPiecesIsHandledOnceWhole) {
  CenterHarness center;
  TestNode node(center.port());
  // Lets the center accept the node before any bytes are sent.
  center.pump(3);
  PacketBytes p = pingOfSize(32);
  node.sendBytes(p.data(), 8);
  center.tick(3);
  node.sendBytes(p.data() + 8, 11);  // 19 bytes in all: not even a header
  center.tick(3);
  // Nineteen bytes of a 32-byte packet must bring no answer.
  node.poll();
  EXPECT_FALSE(node.next());
  node.sendBytes(p.data() + 19, p.size() - 19);
  auto echo = awaitPacket(center, node);
  ASSERT_TRUE(echo);
  EXPECT_EQ(command(*echo), packet::PING_REPLY);
  // The reply keeps the 20-byte header size, and its body matches the request byte for byte.
  EXPECT_TRUE(std::equal(echo->begin() + 20, echo->end(), p.begin() + 20)) << "the body comes back unchanged";
  EXPECT_EQ(echo->size(), 32u);
  center.tick(5);
  node.poll();
  EXPECT_FALSE(node.next()) << "one packet, one answer";
}

TEST(ControlStream, TwoPacketsInOneReadAreBothHandledInOrder) {
  CenterHarness center;
  TestNode node(center.port());
  center.pump(3);
  PacketBytes first = pingOfSize(24), second = pingOfSize(40);
  // Both packets are sent in one write, so the center can meet them in a single read.
  PacketBytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  node.send(both);
  auto a = awaitPacket(center, node), b = awaitPacket(center, node);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(b->size(), 40u);
}

TEST(ControlStream, OversizedPacketIsDroppedWithItsTraceLineAndTheConnectionLivesOn) {
  CenterHarness center;
  TestNode node(center.port());
  center.pump(3);
  // 40000 bytes is over the size the center takes. The trace line quotes that size, and the node
  // row stays.
  node.send(pingOfSize(40000));
  node.send(pingOfSize(20));
  auto answer = awaitPacket(center, node);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 20u) << "only the packet that fits is answered";
  EXPECT_NE(center.traceLines.find("ENQENTRY DATA_SIZE_OVER:size=40000\n"), std::string::npos);
  EXPECT_EQ(rows(), 1);
}

TEST(ControlStream, MalformedLengthsDropTheNodeWithoutStallingTheCenter) {
  struct Case {
    const char* scenario;
    std::uint32_t headerSize, dataSize;
    std::size_t bytesSent;
  };
  // Each case writes headerSize at offset 4 and dataSize at offset 8 of a buffer filled with 0x55,
  // then sends bytesSent bytes of it.
  const Case cases[] = {
      {"a total below the header's own 20 bytes", 4, 0, 20},
      {"a total of zero", 0, 0, 20},
      {"a total that wraps below 20", 20, 0xFFFFFFF0u, 20},
      {"a header claiming more than the receive buffer holds", 20, 0x30000, 0x20100 + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    CenterHarness center;
    TestNode bystander(center.port());
    // The bystander connects first, so the malformed node is the second connection, the one the
    // trace line names.
    ASSERT_EQ(registerAs(center, bystander, u"bystander"), 1);
    TestNode node(center.port());
    center.pump(3);
    ASSERT_EQ(rows(), 2);
    std::vector<std::uint8_t> bytes(c.bytesSent, 0x55);
    packet::writeU32(bytes.data() + 4, c.headerSize);
    packet::writeU32(bytes.data() + 8, c.dataSize);
    node.sendBytes(bytes.data(), bytes.size());
    // The malformed node's row must go within 50 ticks.
    EXPECT_TRUE(center.tickUntil([] { return rows() == 1; }, 50));
    EXPECT_NE(center.traceLines.find("Accept SocketError id=2"), std::string::npos);
    bystander.send(serviceListRequest());
    EXPECT_TRUE(awaitCommand(center, bystander, packet::SERVICE_LIST_REPLY)) << "others are still served";
  }
}

TEST(ControlStream, PacketsLeaveOnePerTickNumberedFromZero) {
  CenterHarness center;
  TestNode node(center.port());
  center.pump(3);
  PacketBytes burst;
  for (int i = 0; i < 3; ++i) {
    PacketBytes p = pingOfSize(20);
    burst.insert(burst.end(), p.begin(), p.end());
  }
  node.send(burst);
  // Replies wait in the queue until a tick sends them.
  center.pump(3);  // handled, answers queued, but no tick yet
  node.poll();
  EXPECT_FALSE(node.next());
  std::vector<std::uint32_t> sequence;
  for (int tick = 0; tick < 3; ++tick) {
    center.tick();
    node.poll();
    int arrived = 0;
    while (auto p = node.next()) {
      sequence.push_back(nodepackets::sequence(*p));
      ++arrived;
    }
    EXPECT_EQ(arrived, 1) << "tick " << tick;
  }
  // Across the three ticks the sequence numbers run 0, 1, 2, one per tick.
  EXPECT_EQ(sequence, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(ControlStream, NodeThatNeverReadsLosesPacketsButBlocksNothing) {
  CenterHarness center;
  TestNode deaf(center.port());
  int small = 4096;
  // A small receive buffer on the node that never reads makes the center's sends back up soon.
  setsockopt(deaf.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  TestNode other(center.port());
  ASSERT_EQ(registerAs(center, other, u"other"), 1);
  center.pump(3);
  // Ask for far more 25 KB directory replies than the socket buffers and the 200-slot queue hold.
  PacketBytes request = serviceListRequest();
  for (int i = 0; i < 600; ++i) deaf.send(request);
  center.tick(400);
  // The deaf node connected first, so it holds stream id 1.
  NodeEntry* row = getClientNodeManager()->findNodeByStreamId(1);
  ASSERT_NE(row, nullptr);
  // Replies pile up in the queue, but never past its 200 slots.
  EXPECT_GT(row->stream->sendQueue.count(), 0);
  EXPECT_LE(row->stream->sendQueue.count(), 200);
  other.send(ping({1, 2, 3}));
  EXPECT_TRUE(awaitCommand(center, other, packet::PING_REPLY, 10)) << "the other node is answered at once";
}

}  // namespace
