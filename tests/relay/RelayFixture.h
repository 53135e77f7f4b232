#pragma once
// Two registered nodes and the sessions between them, against the in-process center.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/NodeSteps.h"

struct OpenedSession {
  std::uint32_t sessionId = 0;
  std::uint16_t srcPort = 0;
  std::uint16_t dstPort = 0;
  std::unique_ptr<TestPipe> a;  ///< the requesting node's relay connection
  std::unique_ptr<TestPipe> b;  ///< the serving node's relay connection
};

class RelayFixture {
 public:
  explicit RelayFixture(const std::string& settings = "");

  /// A asks for B's service and reads SESSION_SRC_READY; B reads SESSION_DST_READY.
  OpenedSession request(std::uint32_t reqId = 7);
  /// Connects both relay connections and waits for SESSION_CONNECTED at B.
  /// A receive buffer size makes that side a slow reader from the start.
  void connect(OpenedSession& session, int receiveBufferA = 0, int receiveBufferB = 0);
  /// B confirms; A's SESSION_RESULT 1 arrives.
  void confirm(OpenedSession& session);
  /// request + connect + confirm.
  OpenedSession establish(std::uint32_t reqId = 7, int receiveBufferA = 0, int receiveBufferB = 0);

  /// Sends data one way through the relay and reads it at the other end, pumping the center.
  std::vector<std::uint8_t> transfer(TestPipe& from, TestPipe& to, const std::vector<std::uint8_t>& data);
  /// Sends pattern bytes from `from` until neither the kernel nor the relay takes more (the reader at
  /// the other end is slow); returns the bytes sent.
  std::vector<std::uint8_t> fillUntilStuck(TestPipe& from, std::uint32_t seed);
  /// Pumps until to has received expected bytes (or the loop bound is reached).
  void receive(TestPipe& to, std::vector<std::uint8_t>& into, std::size_t expected);

  CenterHarness center;
  TestNode nodeA;
  TestNode nodeB;
};

std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed);
int sessionCount();
