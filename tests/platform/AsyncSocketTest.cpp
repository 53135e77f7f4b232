// The asynchronous socket's event rules on real loopback sockets.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/AsyncSocket.h"
#include "platform/SocketErrors.h"
#include "support/TestNode.h"

namespace {

/// A socket that records its events and reads only when told to.
struct Probe : CAsyncSocket {
  // Reading inside the handler re-arms the next read notification; with readOnEvent false the
  // bytes stay queued.
  void OnReceive(int error) override {
    events.push_back("receive:" + std::to_string(error));
    if (readOnEvent) {
      char buffer[65536];
      int n = Receive(buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<size_t>(n));
    }
  }
  void OnSend(int error) override { events.push_back("send:" + std::to_string(error)); }
  void OnClose(int error) override { events.push_back("close:" + std::to_string(error)); }
  void OnAccept(int error) override { events.push_back("accept:" + std::to_string(error)); }
  // Counts recorded events equal to the given text, such as "send:0".
  int count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event;
    return n;
  }
  std::vector<std::string> events;
  std::string received;
  bool readOnEvent = true;
};

class AsyncSocketTest : public ::testing::Test {
 protected:
  // The listener binds port 0, so the system picks a free port, which GetSockName reads back for
  // the client. Three steps deliver the accept notification, and two more after Accept deliver the
  // server's first write notification, which later tests count.
  void SetUp() override {
    ASSERT_TRUE(listener.Create(0, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen());
    std::string address;
    unsigned port = 0;
    listener.GetSockName(address, port);
    client = std::make_unique<TestPipe>(static_cast<std::uint16_t>(port));
    run(3);
    ASSERT_EQ(listener.count("accept:0"), 1);
    ASSERT_TRUE(listener.Accept(server));
    run(2);
  }
  // runOnce(0) does not wait, so each step handles only what is already pending.
  void run(int steps) {
    for (int i = 0; i < steps; ++i) loop.runOnce(0);
  }

  // The manual clock keeps timers still, so only socket events drive these tests.
  CManualClock clock;
  CEventLoop loop{&clock};
  Probe listener;
  Probe server;
  std::unique_ptr<TestPipe> client;
};

// Writability is reported once after the connection is made, not on every step while the socket
// stays writable.
TEST_F(AsyncSocketTest, WriteNotificationComesOnceAfterTheConnectionIsMade) {
  EXPECT_EQ(server.count("send:0"), 1);
  run(5);
  EXPECT_EQ(server.count("send:0"), 1);
}

TEST_F(AsyncSocketTest, ReadNotificationIsReenabledOnlyByReceive) {
  server.readOnEvent = false;
  client->sendAll("abc", 3);
  run(5);
  EXPECT_EQ(server.count("receive:0"), 1);  // told once; nobody read, so nobody is told again
  server.readOnEvent = true;
  char buffer[8];
  // Receive re-arms read notifications, so the next data raises a second event.
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 3);
  client->sendAll("de", 2);
  run(3);
  EXPECT_EQ(server.count("receive:0"), 2);
  EXPECT_EQ(server.received, "de");
}

// ResumeReceive re-arms notification without reading, so bytes that waited are reported and then
// read by the handler.
TEST_F(AsyncSocketTest, ResumeReceiveReportsBytesThatWaitedWithoutReading) {
  server.readOnEvent = false;
  client->sendAll("xyz", 3);
  run(3);
  server.readOnEvent = true;
  server.ResumeReceive();
  run(3);
  EXPECT_EQ(server.received, "xyz");
}

TEST_F(AsyncSocketTest, WriteNotificationFollowsARefusedSendOnceTheSocketDrains) {
  // A small send buffer lets 64 KiB sends fill it quickly; the loop stops at the first refusal or
  // after 1000 sends.
  int small = 4096;
  server.SetSockOpt(SO_SNDBUF, &small, sizeof small);
  std::vector<char> chunk(65536, 'q');
  int refused = 0;
  for (int i = 0; i < 1000 && refused == 0; ++i) {
    if (server.Send(chunk.data(), static_cast<int>(chunk.size())) == CAsyncSocket::SOCKET_ERROR) {
      refused = WSAGetLastError();
    }
  }
  ASSERT_EQ(refused, WSAEWOULDBLOCK);
  run(3);
  EXPECT_EQ(server.count("send:0"), 1);  // still only the first one: the peer has not read yet
  std::vector<std::uint8_t> sink;
  // The client reads what is available and the loop steps, up to 200 times, until a second write
  // notification shows the drained socket is writable again.
  for (int i = 0; i < 200 && server.count("send:0") < 2; ++i) {
    client->readAvailable(sink);
    run(1);
  }
  EXPECT_EQ(server.count("send:0"), 2);
}

TEST_F(AsyncSocketTest, OrderlyCloseIsReportedOnceAndOnlyAfterEveryByteWasRead) {
  server.readOnEvent = false;
  client->sendAll("last words", 10);
  client->close();
  run(5);
  EXPECT_EQ(server.count("close:0"), 0);  // bytes are still unread
  server.readOnEvent = true;
  server.ResumeReceive();
  run(5);
  EXPECT_EQ(server.received, "last words");
  // Exactly one close follows once the data is read, and later steps do not repeat it.
  EXPECT_EQ(server.count("close:0"), 1);
  run(5);
  EXPECT_EQ(server.count("close:0"), 1);
}

TEST_F(AsyncSocketTest, ResetIsReportedAtOnceWithItsErrorNumber) {
  // Linger on with a zero timeout makes close abort the connection with a reset instead of an
  // orderly shutdown.
  linger abort{1, 0};
  setsockopt(client->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  client->close();
  run(5);
  EXPECT_EQ(server.count("close:" + std::to_string(WSAECONNRESET)), 1);
  run(5);
  // Every recorded event is distinct, so nothing, the reset close included, is reported twice.
  EXPECT_EQ(server.events.size(), std::set<std::string>(server.events.begin(), server.events.end()).size());
}

TEST_F(AsyncSocketTest, HandlerMayDestroyItsOwnSocket) {
  struct SelfClosing : Probe {
    // The handler destroys its own socket through the owning pointer; the loop must not touch it
    // afterwards, and doomed ends null.
    void OnReceive(int) override { owner->reset(); }
    std::unique_ptr<SelfClosing>* owner = nullptr;
  };
  auto doomed = std::make_unique<SelfClosing>();
  doomed->owner = &doomed;
  std::string address;
  unsigned port = 0;
  listener.GetSockName(address, port);
  TestPipe second(static_cast<std::uint16_t>(port));
  run(3);
  ASSERT_TRUE(listener.Accept(*doomed));
  second.sendAll("x", 1);
  run(5);
  EXPECT_EQ(doomed, nullptr);
}

TEST(AsyncSocket, ErrnoValuesMapToPlatformNumbers) {
  // 0 stays 0, and each errno maps to its platform counterpart.
  EXPECT_EQ(socketErrorFromErrno(0), 0);
  EXPECT_EQ(socketErrorFromErrno(EAGAIN), WSAEWOULDBLOCK);
  EXPECT_EQ(socketErrorFromErrno(ECONNRESET), WSAECONNRESET);
  EXPECT_EQ(socketErrorFromErrno(EADDRINUSE), WSAEADDRINUSE);
  EXPECT_EQ(socketErrorFromErrno(ECONNABORTED), WSAECONNABORTED);
  EXPECT_EQ(socketErrorFromErrno(ENOTCONN), WSAENOTCONN);
  EXPECT_EQ(socketErrorFromErrno(ETIMEDOUT), WSAETIMEDOUT);
}

}  // namespace
