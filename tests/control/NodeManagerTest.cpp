// The node table, listening on and off, and the keep-alive pings.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "control/ClientNodeManager.h"
#include "control/ServiceDirectory.h"
#include "core/Singletons.h"
#include "support/NodeSteps.h"

namespace {
using namespace nodepackets;

// Records the order of the two UI notifications, so tests can check which is sent first.
struct UIRecorder : CClientNodeUIListener {
  void notifyListenStatus() override { calls.push_back("status"); }
  void notifyNodeList() override { calls.push_back("nodes"); }
  std::vector<std::string> calls;
};

// The ping goes to every accepted connection, registered or not: the empty name in the first trace
// line belongs to the silent node, and "reg" to the registered one.
TEST(NodeManager, PingsEveryConnectedNodeOnEvery101stTick) {
  CenterHarness center;
  TestNode registered(center.port()), silent(center.port());
  ASSERT_EQ(registerAs(center, registered, u"reg"), 1);
  settle(center, registered, 0);
  // Count from a fresh start of the tick counter: the manager was created with the harness.
  std::vector<int> pingTicksOfSilent;
  // Any 320 consecutive ticks hold at least three multiples of a 101-tick period (worst case 101,
  // 202, 303), so the size check below holds wherever the counter stood.
  for (int tick = 1; tick <= 320; ++tick) {
    center.tick();
    silent.poll();
    while (auto p = silent.next()) {
      if (command(*p) == packet::PING) pingTicksOfSilent.push_back(tick);
    }
  }
  ASSERT_GE(pingTicksOfSilent.size(), 3u);
  // Gaps between pings are compared rather than absolute ticks, so the check does not depend on
  // where the counter stood when the loop began.
  EXPECT_EQ(pingTicksOfSilent[1] - pingTicksOfSilent[0], 101);
  EXPECT_EQ(pingTicksOfSilent[2] - pingTicksOfSilent[1], 101);
  EXPECT_NE(center.traceLines.find("CClientNodeManager::sendPingPacket() node=\n"), std::string::npos);
  EXPECT_NE(center.traceLines.find("CClientNodeManager::sendPingPacket() node=reg\n"), std::string::npos);
}

TEST(NodeManager, StreamIdsCountFromOneAgainAfterListeningRestarts) {
  CenterHarness center;
  CClientNodeManager* nodes = getClientNodeManager();
  UIRecorder ui;
  nodes->setUIListener(&ui);
  TestNode a(center.port()), b(center.port());
  // Three pumps let the center accept both connections; stream ids follow the order of acceptance,
  // 1 then 2.
  center.pump(3);
  ASSERT_EQ(nodes->nodes.size(), 2u);
  EXPECT_EQ(nodes->nodes[0].stream->id, 1);
  EXPECT_EQ(nodes->nodes[1].stream->id, 2);
  EXPECT_EQ(nodes->nodes[0].ipAddress, u"127.0.0.1");
  EXPECT_GT(nodes->nodes[0].port, 0);

  ui.calls.clear();
  // Stopping notifies the UI listener of the status change first and the node-list change second.
  // It also drops every node entry and closes the connections, which the peers see after the next
  // pump.
  nodes->stopListening();
  EXPECT_EQ(ui.calls, (std::vector<std::string>{"status", "nodes"}));
  EXPECT_TRUE(nodes->nodes.empty());
  center.pump(3);
  a.poll();
  b.poll();
  EXPECT_TRUE(a.peerClosed() && b.peerClosed());

  ui.calls.clear();
  nodes->stopListening();  // already offline: nothing happens
  EXPECT_TRUE(ui.calls.empty());

  // After a restart the next accepted stream is numbered 1 again, so the id counter lasts one
  // listening period only.
  ASSERT_TRUE(nodes->startListening());
  TestNode c(center.port());
  center.pump(3);
  ASSERT_EQ(nodes->nodes.size(), 1u);
  EXPECT_EQ(nodes->nodes[0].stream->id, 1);
  // The listener is cleared before ui leaves scope, so the manager keeps no pointer to a destroyed
  // object.
  nodes->setUIListener(nullptr);
}

TEST(NodeManager, StopListeningClearsTheDirectoryAndAnnouncesIt) {
  CenterHarness center;
  TestNode a(center.port());
  ASSERT_EQ(registerAs(center, a, u"A", {u"s"}), 1);
  struct Panel : CServiceUIListener {
    void notifyServiceChanged() override { ++changes; }
    int changes = 0;
  } panel;
  // Added after the registration, so only the stop's notice is counted; removed at the end because
  // panel lives on this stack frame.
  getServiceDirectory()->addListener(&panel);
  getClientNodeManager()->stopListening();
  EXPECT_TRUE(getServiceDirectory()->entries().empty());
  // One stop gives exactly one change notice, even though it disconnects a node that owned
  // entries.
  EXPECT_EQ(panel.changes, 1);
  getServiceDirectory()->removeListener(&panel);
}

TEST(NodeManager, BusyPortLeavesTheCenterOfflineAndSaysWhy) {
  CenterHarness first;
  CClientNodeManager* nodes = getClientNodeManager();
  // The port is read before stopping, so the same number can be taken while the center is offline.
  std::uint16_t busy = first.port();
  nodes->stopListening();
  // Another program takes the port.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(busy);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  // startListening binds whatever listenPort holds, here the occupied port.
  nodes->listenPort = busy;
  EXPECT_FALSE(nodes->startListening());
  EXPECT_EQ(nodes->status, CClientNodeManager::kOffline);
  // The failure's error number is kept and read back through lastListenError.
  EXPECT_EQ(nodes->lastListenError(), 10048);
  close(fd);
  EXPECT_TRUE(nodes->startListening()) << "a later attempt starts from a fresh socket";
}

TEST(NodeManager, ListenPortIsReadWithItsLow16BitsAndWrittenBackAtShutdown) {
  struct Case {
    const char* value;
    std::uint16_t port;
  };
  // Worked values: a missing key gives 55000; 70000 keeps its low 16 bits, 70000 − 65536 = 4464;
  // "abc" reads as 0; −1 wraps to 65535; hex 0x1F90 is accepted as 8080.
  const Case cases[] = {{nullptr, 55000}, {"70000", 4464}, {"abc", 0}, {"-1", 65535}, {"0x1F90", 8080}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "missing");
    std::string settings = c.value ? std::string("[SYSTEM]\nLISTENPORT=") + c.value + "\n" : "";
    std::string path;
    {
      CenterHarness center(settings, false);
      path = center.settingsPath;
      EXPECT_EQ(getClientNodeManager()->listenPort, c.port);
      // destroySingletons runs the shutdown path, which writes the port back in its 16-bit form,
      // so the file holds the parsed value and not the original text.
      destroySingletons();
      EXPECT_NE(readFile(path).find("LISTENPORT=" + std::to_string(c.port) + "\n"), std::string::npos);
    }
  }
}

}  // namespace
