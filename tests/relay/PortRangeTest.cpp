// Session ports taken in turn from the configured range, and the relay's peer check.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RelayFixture.h"
#include "core/Singletons.h"
#include "platform/AsyncSocket.h"
#include "relay/PortRange.h"
#include "relay/SessionManager.h"

namespace {

/// A base port for this process's ranges, below the system's ephemeral ports.
int rangeBase() { return 20000 + (getpid() % 400) * 25; }

// The enable key is spelled PORTRENGEENABLE, the same spelling the shutdown test looks for in the
// written file.
std::string rangeSettings(int minPort, int maxPort, int enabled) {
  return "[SYSTEM]\nMINPORT=" + std::to_string(minPort) + "\nMAXPORT=" + std::to_string(maxPort) +
         "\nPORTRENGEENABLE=" + std::to_string(enabled) + "\n";
}

int portOf(const CAsyncSocket& socket) {
  std::string address;
  unsigned port = 0;
  // Gives 0 when the socket did not open or its name could not be read, so 0 means no port was
  // taken.
  return socket.IsOpen() && socket.GetSockName(address, port) ? static_cast<int>(port) : 0;
}

struct Range {
  explicit Range(const std::string& settings) : center(settings, false) {}
  int next() {
    // Each socket is kept in the vector, so its port stays held until the vector is cleared or the
    // Range is destroyed.
    sockets.push_back(std::make_unique<CAsyncSocket>());
    getPortRange()->createSocket(sockets.back().get());
    if (sockets.back()->IsOpen()) sockets.back()->Listen();  // a session listens at once on its port
    return portOf(*sockets.back());
  }
  CenterHarness center;
  std::vector<std::unique_ptr<CAsyncSocket>> sockets;
};

TEST(PortRange, PortsAreTakenInTurnAndWrapToTheMinimum) {
  int base = rangeBase();
  Range range(rangeSettings(base, base + 3, 1));
  EXPECT_EQ(range.next(), base);
  EXPECT_EQ(range.next(), base + 1);
  // The range is base to base+3. Next come base+2 and base+3, and then the counter wraps back to
  // base, which is free again. After that, nextPort points at base+1.
  range.sockets.clear();  // free them, so the wrap finds the first ports free again
  EXPECT_EQ(range.next(), base + 2);
  EXPECT_EQ(range.next(), base + 3);
  EXPECT_EQ(range.next(), base);
  EXPECT_EQ(getPortRange()->nextPort, base + 1);
}

TEST(PortRange, BusyPortIsSkippedAndTheCounterEndsPastTheOneTaken) {
  int base = rangeBase();
  Range range(rangeSettings(base, base + 4, 1));
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(base));
  // The raw socket holds base, so createSocket skips it, takes base+1, and leaves the counter at
  // base+2.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(listen(blocker, 1), 0);
  EXPECT_EQ(range.next(), base + 1);
  EXPECT_EQ(getPortRange()->nextPort, base + 2);
  close(blocker);
}

TEST(PortRange, FullRangeOrInvertedRangeGivesNoSocket) {
  int base = rangeBase();
  {
    Range range(rangeSettings(base, base + 1, 1));
    EXPECT_EQ(range.next(), base);
    EXPECT_EQ(range.next(), base + 1);
    // A two-port range is exhausted after two sockets, so the third call gets no port.
    EXPECT_EQ(range.next(), 0) << "every port of the range is held";
  }
  {
    // An inverted range, with minimum base+5 and maximum base, opens nothing and leaves the
    // counter at the minimum.
    Range range(rangeSettings(base + 5, base, 1));
    EXPECT_EQ(range.next(), 0);
    EXPECT_EQ(getPortRange()->nextPort, base + 5);
  }
}

TEST(PortRange, DisabledRangeLeavesThePortToTheSystemAndKeepsTheCounter) {
  int base = rangeBase();
  // With the range turned off, the system picks the ports, so they are non-zero and distinct while
  // nextPort stays at base.
  Range range(rangeSettings(base, base + 30, 0));
  int first = range.next(), second = range.next();
  EXPECT_NE(first, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(getPortRange()->nextPort, base);
}

TEST(PortRange, SessionsTakeTheirTwoPortsFromTheRangeAndTheKeysAreWrittenAtShutdown) {
  int base = rangeBase();
  RelayFixture f(rangeSettings(base, base + 30, 1));
  OpenedSession first = f.request(1), second = f.request(2);
  // Each session takes its source port first and then its destination port, so two sessions use
  // base to base+3.
  EXPECT_EQ(first.srcPort, base);
  EXPECT_EQ(first.dstPort, base + 1);
  EXPECT_EQ(second.srcPort, base + 2);
  EXPECT_EQ(second.dstPort, base + 3);
  // Changing minPort in memory and then destroying the singletons shows the three keys are written
  // back from the current values.
  getPortRange()->minPort = base + 10;
  destroySingletons();
  std::string written = readFile(f.center.settingsPath);
  EXPECT_NE(written.find("MINPORT=" + std::to_string(base + 10) + "\n"), std::string::npos);
  EXPECT_NE(written.find("MAXPORT=" + std::to_string(base + 30) + "\n"), std::string::npos);
  EXPECT_NE(written.find("PORTRENGEENABLE=1\n"), std::string::npos);
}

TEST(PeerCheck, OnlyTheAnnouncedNodesAddressMayTakeASide) {
  RelayFixture f;
  OpenedSession s = f.request();
  TestPipe intruder(s.srcPort, "127.0.0.2");
  ASSERT_TRUE(intruder.connected());
  f.center.pump(5);
  std::vector<std::uint8_t> sink;
  // Keeps reading until the intruder's connection closes or 50 rounds pass.
  for (int i = 0; i < 50 && intruder.readAvailable(sink); ++i) f.center.pump(1);
  EXPECT_FALSE(intruder.readAvailable(sink)) << "the intruder's connection is closed";
  EXPECT_EQ(getSessionManager()->sessions()[0]->acceptedA, 0);
  EXPECT_NE(f.center.traceLines.find("refused peer=127.0.0.2"), std::string::npos);

  // The refused connection does not spoil the session: the real nodes can still connect and relay
  // data.
  f.connect(s);  // the right nodes still get in
  f.confirm(s);
  auto payload = patternBytes(10000, 12);
  EXPECT_EQ(f.transfer(*s.a, *s.b, payload), payload);
}

TEST(PeerCheck, SettingOffLetsAConnectionFromAnotherAddressIn) {
  // RELAYPEERCHECK=0 turns the address check off, so the same foreign connection is counted as
  // accepted.
  RelayFixture f("[SYSTEM]\nRELAYPEERCHECK=0\n");
  OpenedSession s = f.request();
  TestPipe elsewhere(s.srcPort, "127.0.0.2");
  f.center.pump(5);
  EXPECT_EQ(getSessionManager()->sessions()[0]->acceptedA, 1);
}

}  // namespace
