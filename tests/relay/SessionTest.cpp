// Sessions brokered end to end and bytes relayed, over real loopback connections.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "RelayFixture.h"
#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "relay/SessionManager.h"

namespace {
using namespace nodepackets;

TEST(Session, WholeSessionCarriesItsPacketsWithTheirFields) {
  RelayFixture f;
  f.nodeA.send(sessionRequest(u"A", 4242, u"B", u"echo"));
  auto srcReady = awaitCommand(f.center, f.nodeA, packet::SESSION_SRC_READY);
  auto dstReady = awaitCommand(f.center, f.nodeB, packet::SESSION_DST_READY);
  ASSERT_TRUE(srcReady && dstReady);
  // Fixed layout of SRC_READY, 224 bytes: requester name at 0, request id at 64, session id at 68,
  // target name at 72, service at 136, and port at 200.
  EXPECT_EQ(srcReady->size(), 224u);
  EXPECT_EQ(name(*srcReady, 0), u"A");
  EXPECT_EQ(u32(*srcReady, 64), 4242u);
  EXPECT_EQ(u32(*srcReady, 68), 1u) << "the first session is number 1";
  EXPECT_EQ(name(*srcReady, 72), u"B");
  EXPECT_EQ(name(*srcReady, 136), u"echo");
  std::uint32_t srcPort = u32(*srcReady, 200);
  // DST_READY is 220 bytes: session id at 0, then names at 4 and 68, port at 132, and requester
  // name at 136.
  EXPECT_EQ(dstReady->size(), 220u);
  EXPECT_EQ(u32(*dstReady, 0), 1u);
  EXPECT_EQ(name(*dstReady, 4), u"B");
  EXPECT_EQ(name(*dstReady, 68), u"echo");
  std::uint32_t dstPort = u32(*dstReady, 132);
  EXPECT_EQ(name(*dstReady, 136), u"A");
  EXPECT_NE(srcPort, 0u);
  EXPECT_NE(dstPort, 0u);
  EXPECT_NE(srcPort, dstPort);

  TestPipe a(static_cast<std::uint16_t>(srcPort)), b(static_cast<std::uint16_t>(dstPort));
  auto connected = awaitCommand(f.center, f.nodeB, packet::SESSION_CONNECTED);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->size(), 24u);
  EXPECT_EQ(u32(*connected, 0), 1u);

  f.nodeB.send(sessionReply(packet::SESSION_CONNECTED_REPLY, 1, 1));
  auto result = awaitCommand(f.center, f.nodeA, packet::SESSION_RESULT);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 224u);
  EXPECT_EQ(u32(*result, 64), 4242u);
  EXPECT_EQ(u32(*result, 68), 1u);
  EXPECT_EQ(name(*result, 72), u"B");
  // In SESSION_RESULT, the field at 200 that held the port now carries result 1.
  EXPECT_EQ(u32(*result, 200), 1u);

  auto hello = patternBytes(1000, 1);
  EXPECT_EQ(f.transfer(a, b, hello), hello);
  auto back = patternBytes(777, 2);
  EXPECT_EQ(f.transfer(b, a, back), back);
}

TEST(Session, BytesSentBeforeTheSessionIsEstablishedArriveAfterIt) {
  RelayFixture f;
  OpenedSession s = f.request();
  f.connect(s);
  auto early = patternBytes(5000, 3);
  // These bytes are sent after both connections are up but before B confirms.
  ASSERT_TRUE(s.a->sendAll(early.data(), early.size()));
  f.center.tick(20);
  std::vector<std::uint8_t> nothing;
  s.b->readAvailable(nothing);
  // After 20 ticks B has still received nothing, so the relay must be holding the bytes.
  EXPECT_TRUE(nothing.empty()) << "nothing flows before the serving node confirms";
  f.confirm(s);
  std::vector<std::uint8_t> received;
  f.receive(*s.b, received, early.size());
  EXPECT_EQ(received, early);
}

TEST(Session, LargeTransferBothWaysArrivesUnchanged) {
  RelayFixture f;
  OpenedSession s = f.establish();
  // 24 MiB in each direction at once, with each send capped at 1 MiB, so both directions advance
  // in every round.
  auto forward = patternBytes(24 << 20, 4);
  auto backward = patternBytes(24 << 20, 5);
  std::vector<std::uint8_t> atB, atA;
  std::size_t sentA = 0, sentB = 0;
  for (int round = 0; round < 400000 && (atB.size() < forward.size() || atA.size() < backward.size()); ++round) {
    if (sentA < forward.size()) {
      ssize_t n = ::send(s.a->fd(), forward.data() + sentA, std::min<size_t>(forward.size() - sentA, 1 << 20),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sentA += static_cast<size_t>(n);
    }
    if (sentB < backward.size()) {
      ssize_t n = ::send(s.b->fd(), backward.data() + sentB, std::min<size_t>(backward.size() - sentB, 1 << 20),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sentB += static_cast<size_t>(n);
    }
    f.center.pump(1);
    s.b->readAvailable(atB);
    s.a->readAvailable(atA);
  }
  EXPECT_TRUE(atB == forward);
  EXPECT_TRUE(atA == backward);
}

/// Sends from `from` in small steps until the relay itself holds bytes for `queuedIn` (the kernel
/// below it is full), then a little more; returns everything sent.
std::vector<std::uint8_t> fillRelayBuffer(RelayFixture& f, TestPipe& from, const CTcpSockStream& queuedIn,
                                          std::uint32_t seed) {
  std::vector<std::uint8_t> chunk = patternBytes(8192, seed), sent;
  // Sends until the relay's own queue toward the other side is non-empty, which shows the kernel
  // below it would not take more.
  for (int round = 0; round < 20000 && queuedIn.sendLength == 0; ++round) {
    ssize_t n = ::send(from.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // Only the n accepted bytes are added to sent.
    if (n > 0) sent.insert(sent.end(), chunk.begin(), chunk.begin() + n);
    f.center.pump(2);
  }
  EXPECT_GT(queuedIn.sendLength, 0u);
  return sent;
}

// Takes the first session, so it is only called while exactly one session exists.
CAcceptPair& onlySession() { return *getSessionManager()->sessions().front(); }

TEST(Session, CloseWithBytesStillQueuedIsDeferredUntilTheyAreWritten) {
  RelayFixture f;
  // The 4096-byte receive buffer at B makes B's kernel side fill quickly.
  OpenedSession s = f.establish(7, 0, 4096);
  // B does not read: the bytes pile up in the relay, then A closes.
  std::vector<std::uint8_t> payload = fillRelayBuffer(f, *s.a, onlySession().streamB, 6);
  std::size_t sent = payload.size();
  s.a->close();
  f.center.pump(50);
  // A's close comes while bytes toward B are still queued, so the session has to remain.
  EXPECT_EQ(sessionCount(), 1) << "the session waits while bytes from A are still queued";
  EXPECT_NE(f.center.traceLines.find("■■■■■CTcpSockStream::OnClose() SendRemain="), std::string::npos);

  std::vector<std::uint8_t> received;
  for (int round = 0; round < 100000 && received.size() < sent; ++round) {
    f.center.pump(1);
    // Reading only every 20th round keeps bytes waiting in the relay's queue for longer.
    if (round % 20 == 0) s.b->readAvailable(received);  // a slow reader keeps the relay's buffer busy
  }
  EXPECT_EQ(received.size(), sent);
  EXPECT_TRUE(std::equal(received.begin(), received.end(), payload.begin()));
  f.center.pump(20);
  // Once every queued byte has been written, the deferred close ends the session.
  EXPECT_EQ(sessionCount(), 0);
  EXPECT_NE(f.center.traceLines.find("☆☆☆☆CTcpSockStream::OnSend() Close Pendig End \n"), std::string::npos);
  std::vector<std::uint8_t> rest;
  for (int i = 0; i < 100 && s.b->readAvailable(rest); ++i) f.center.pump(1);
  // After the session ends, B's connection has to close too.
  EXPECT_FALSE(s.b->readAvailable(rest)) << "B's connection closes with the session";
}

TEST(Session, BothSidesClosingWithBytesPendingEndsTheSessionAtTheSecondClose) {
  RelayFixture f;
  OpenedSession s = f.establish(7, 4096, 4096);
  // Both relay queues are filled, one in each direction.
  fillRelayBuffer(f, *s.a, onlySession().streamB, 7);
  fillRelayBuffer(f, *s.b, onlySession().streamA, 8);
  s.a->shutdownWrite();
  f.center.pump(20);
  // After the first half-close the session still has bytes to deliver, so it stays. The second
  // half-close ends it.
  EXPECT_EQ(sessionCount(), 1);
  s.b->shutdownWrite();
  f.center.pump(20);
  EXPECT_EQ(sessionCount(), 0);
}

TEST(Session, SlowReaderFillsTheBufferAndLosesNothing) {
  RelayFixture f;
  OpenedSession s = f.establish(7, 0, 4096);
  const CTcpSockStream& towardB = onlySession().streamB;
  // B reads nothing until the relay's own 128 KiB buffer toward it is full.
  std::vector<std::uint8_t> chunk = patternBytes(8192, 8), sent;
  // 131072 bytes is the relay's 128 KiB queue. The loop runs until that queue is exactly full.
  for (int round = 0; round < 20000 && towardB.sendLength < 131072; ++round) {
    ssize_t n = ::send(s.a->fd(), chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent.insert(sent.end(), chunk.begin(), chunk.begin() + n);
    f.center.pump(2);
  }
  EXPECT_EQ(towardB.sendLength, 131072u);
  // This extra chunk arrives while the queue is full. The final comparison requires it to be
  // delivered as well.
  ASSERT_TRUE(s.a->sendAll(chunk.data(), chunk.size()));  // more arrives while the buffer is full
  sent.insert(sent.end(), chunk.begin(), chunk.end());
  f.center.pump(20);
  EXPECT_NE(f.center.traceLines.find("Error:CTcpSockStream::OnReceive() SendBuffer FULL PairSocket\n"),
            std::string::npos);
  std::vector<std::uint8_t> received;
  for (int round = 0; round < 200000 && received.size() < sent.size(); ++round) {
    f.center.pump(1);
    // B reads only every 10th round, so the relay keeps working against a full queue.
    if (round % 10 == 0) s.b->readAvailable(received);  // B reads only now and then
  }
  EXPECT_TRUE(received == sent);
}

TEST(Session, StalledSessionSlowsNeitherAnotherSessionNorThePings) {
  RelayFixture f;
  OpenedSession stalled = f.establish(1, 0, 4096);
  OpenedSession busy = f.establish(2);
  std::size_t flooded = f.fillUntilStuck(*stalled.a, 9).size();
  // Staying under the 96 MiB cap shows fillUntilStuck stopped because sends were refused, so the
  // stalled session really is full.
  ASSERT_LT(flooded, 96u << 20) << "the stalled session must really be full";
  auto payload = patternBytes(4 << 20, 10);
  EXPECT_TRUE(f.transfer(*busy.a, *busy.b, payload) == payload);
  int pings = 0;
  for (int tick = 0; tick < 110; ++tick) {
    // About 110 ticks, which have to include at least one PING to A while the other session is
    // stuck.
    f.center.tick();
    f.nodeA.poll();
    while (auto p = f.nodeA.next()) pings += command(*p) == packet::PING;
  }
  EXPECT_GE(pings, 1);
}

TEST(Session, NegativeRepliesEndTheSessionOnlyFromItsOwnNodes) {
  struct Case {
    const char* scenario;
    std::uint32_t command;
    bool fromThirdNode;
    std::uint32_t result;
    bool establishFirst;
    bool ends;
  };
  // A negative reply ends the session only when it comes from one of the session's own nodes.
  // Result 1 and replies from node C leave the session alone. Every ending sends SESSION_RESULT 0
  // to A.
  const Case cases[] = {
      {"SRC_REPLY 1 changes nothing", packet::SESSION_SRC_REPLY, false, 1, false, false},
      {"SRC_REPLY 0 from the requester", packet::SESSION_SRC_REPLY, false, 0, false, true},
      {"DST_REPLY 0 from the serving node", packet::SESSION_DST_REPLY, false, 0, false, true},
      {"CONNECTED_REPLY 0", packet::SESSION_CONNECTED_REPLY, false, 0, false, true},
      {"SRC_REPLY 0 from a third node", packet::SESSION_SRC_REPLY, true, 0, false, false},
      {"CONNECTED_REPLY 0 from a third node", packet::SESSION_CONNECTED_REPLY, true, 0, false, false},
      {"SRC_REPLY 0 for a relaying session", packet::SESSION_SRC_REPLY, false, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    RelayFixture f;
    TestNode third(f.center.port());
    ASSERT_EQ(registerAs(f.center, third, u"C"), 1);
    OpenedSession s = c.establishFirst ? f.establish() : f.request();
    // SRC_REPLY comes from the requester A, the other replies come from the serving node B, and
    // from C in the third-node cases.
    TestNode& sender = c.fromThirdNode ? third : (c.command == packet::SESSION_SRC_REPLY ? f.nodeA : f.nodeB);
    sender.send(sessionReply(c.command, s.sessionId, c.result));
    f.center.tick(10);
    EXPECT_EQ(sessionCount(), c.ends ? 0 : 1);
    // Waits 100 rounds when a result is expected and only 5 when it must not come, to keep those
    // cases short.
    auto result = awaitCommand(f.center, f.nodeA, packet::SESSION_RESULT, c.ends ? 100 : 5);
    ASSERT_EQ(result.has_value(), c.ends);
    if (result) {
      EXPECT_EQ(u32(*result, 200), 0u);
    }
  }
}

TEST(Session, LosingANodeDropsItsListeningSessionsAndSparesRelayingOnes) {
  RelayFixture f;
  OpenedSession relaying = f.establish(1);
  OpenedSession waiting = f.request(2);
  ASSERT_EQ(sessionCount(), 2);
  f.nodeB.close();
  // When B is lost, the session still waiting for connections is removed, while the relaying
  // session keeps working.
  f.center.tick(5);
  ASSERT_EQ(sessionCount(), 1);
  EXPECT_EQ(getSessionManager()->sessions()[0]->sessionId, static_cast<int>(relaying.sessionId));
  auto payload = patternBytes(100000, 11);
  EXPECT_TRUE(f.transfer(*relaying.a, *relaying.b, payload) == payload);
  f.nodeA.poll();
  while (auto p = f.nodeA.next()) EXPECT_NE(command(*p), packet::SESSION_RESULT) << "node loss is silent";
}

TEST(Session, ErrorBeforeRelayingSendsResultZeroAndAfterItNothing) {
  RelayFixture f;
  OpenedSession s = f.request();
  f.connect(s);
  // SO_LINGER on with a zero timeout makes close send a reset instead of an orderly close, so the
  // relay sees an error.
  linger abort{1, 0};
  setsockopt(s.a->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  s.a->close();
  auto result = awaitCommand(f.center, f.nodeA, packet::SESSION_RESULT);
  ASSERT_TRUE(result);
  // Before relaying has started, the error reaches A as SESSION_RESULT 0.
  EXPECT_EQ(u32(*result, 200), 0u);
  EXPECT_EQ(sessionCount(), 0);

  OpenedSession r = f.establish();
  setsockopt(r.b->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  r.b->close();
  f.center.tick(10);
  EXPECT_EQ(sessionCount(), 0);
  // Once relaying has started, an error ends the session without sending any result.
  EXPECT_FALSE(awaitCommand(f.center, f.nodeA, packet::SESSION_RESULT, 10));
}

TEST(Session, NumbersCountFromOneAndSkipZeroWhenTheyWrap) {
  RelayFixture f;
  // Starting from 4294967294, the next ids are 4294967295, then 1 and 2, because 0 is skipped. The
  // counter is reset afterwards so later tests start again at 1.
  CSessionManager::lastSessionId = 4294967294u;
  EXPECT_EQ(f.request().sessionId, 4294967295u);
  EXPECT_EQ(f.request().sessionId, 1u);
  EXPECT_EQ(f.request().sessionId, 2u);
  CSessionManager::lastSessionId = 0;
}

TEST(Session, SecondConnectionToAnAcceptedSideIsRefused) {
  RelayFixture f;
  OpenedSession s = f.request();
  f.connect(s);
  TestPipe late(s.srcPort);
  f.center.pump(5);
  std::vector<std::uint8_t> sink;
  // Once a side has been accepted, its port no longer listens, so a later connection either fails
  // or reads nothing.
  EXPECT_FALSE(late.connected() && late.readAvailable(sink)) << "the port no longer listens";
}

}  // namespace

namespace {
using namespace nodepackets;

TEST(Session, SessionLinkedBeforeItsConnectionsCameIsDroppedWithItsNode) {
  RelayFixture f;
  OpenedSession early = f.request(3);
  // The serving node confirms before anyone connected: the session is linked but carries nothing.
  f.nodeB.send(sessionReply(packet::SESSION_CONNECTED_REPLY, early.sessionId, 1));
  // Linking needs no connections at all: B's confirmation alone produces SESSION_RESULT at A.
  ASSERT_TRUE(awaitCommand(f.center, f.nodeA, packet::SESSION_RESULT));
  ASSERT_EQ(sessionCount(), 1);
  f.nodeA.close();
  f.center.tick(5);
  // A linked session with no connections goes away together with its node, and its ports go with
  // it.
  EXPECT_EQ(sessionCount(), 0) << "its two listening ports must not outlive both nodes";
}

}  // namespace
