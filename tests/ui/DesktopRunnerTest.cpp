// The real program with its window (on the offscreen platform): it serves nodes from its Qt loop, and
// SIGTERM, or SIGINT without trace output, writes the settings and ends it in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/CenterProcess.h"
#include "support/NodeSteps.h"
#include "support/TempDir.h"
#include "support/TestNode.h"

namespace {

/// Registers a probe node; true once the center answers, proving its loop runs inside Qt's.
bool serves(std::uint16_t port) {
  for (int attempt = 0; attempt < 250; ++attempt) {
    TestNode node(port);
    if (node.connected()) {
      node.send(nodepackets::nodeRegister(u"probe", 1, 0, {}));
      // Pings keep arriving every two seconds: the wait is bounded as a whole, not per packet.
      for (int slice = 0; slice < 50; ++slice) {
        std::optional<PacketBytes> p = node.waitNext(100);
        if (p && nodepackets::command(*p) == packet::NODE_REGISTER_REPLY) return true;
      }
      return false;
    }
    usleep(20000);
  }
  return false;
}

std::unique_ptr<CenterProcess> startWindowed(const std::string& settings, const std::vector<std::string>& extra) {
  // A display name makes the program choose its window; the offscreen platform never opens it.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("DISPLAY", ":velloran-test", 0);
  std::vector<std::string> args = {VELLORAN_BINARY, "--settings", settings};
  args.insert(args.end(), extra.begin(), extra.end());
  return std::make_unique<CenterProcess>(args);
}

TEST(DesktopRunner, SignalsEndTheWindowAfterWritingTheSettings) {
  struct Case {
    const char* scenario;
    std::vector<std::string> extra;
    std::vector<int> ignored;  // signals sent first that must not end it
    int ending;
  };
  const Case cases[] = {
      {"SIGTERM", {}, {}, SIGTERM},
      {"SIGINT without trace output", {}, {}, SIGINT},
      {"SIGINT ignored with trace output, then SIGTERM", {"-S475"}, {SIGINT}, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempDir dir;
    std::string settings = dir.file("center.ini");
    std::uint16_t port = freeLoopbackPort();
    writeFile(settings, "[SYSTEM]\nLISTENPORT=" + std::to_string(port) + "\nONLINE=1\n");
    std::unique_ptr<CenterProcess> center = startWindowed(settings, c.extra);
    ASSERT_TRUE(serves(port)) << center->errors;
    for (int signalNumber : c.ignored) {
      center->signal(signalNumber);
      EXPECT_TRUE(serves(port)) << "still serving after signal " << signalNumber;
    }
    center->signal(c.ending);
    EXPECT_EQ(center->waitExit(15000), 0) << center->errors;
    std::string written = readFile(settings);
    for (const std::string& key : {"LISTENPORT=" + std::to_string(port), std::string("ONLINE=1"),
                                   std::string("PORTRENGEENABLE=0")}) {
      EXPECT_NE(written.find(key + "\n"), std::string::npos) << key << " in\n" << written;
    }
  }
}

}  // namespace
