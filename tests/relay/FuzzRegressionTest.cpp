// Inputs the fuzz targets found, replayed as the packets they sent.
#include <gtest/gtest.h>

#include "RelayFixture.h"
#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "relay/SessionManager.h"

namespace {
using namespace nodepackets;

// A node asked for a session, then registered again under a new name and left: the session waited
// under a name no node held any more, with its two ports open, for the rest of the run.
TEST(FuzzRegression, RenamedNodeLeavesNoListeningSessionUnderItsFormerName) {
  CenterHarness center;
  TestNode node(center.port());
  ASSERT_EQ(registerAs(center, node, u"A", {u"a"}), 1);
  node.send(sessionRequest(u"A", 1, u"Z", u"s"));
  ASSERT_TRUE(awaitCommand(center, node, packet::SESSION_SRC_READY));
  ASSERT_EQ(sessionCount(), 1);

  ASSERT_EQ(registerAs(center, node, u"C", {u"d"}), 1);
  EXPECT_EQ(sessionCount(), 0);
  node.close();
  center.tick(5);
  EXPECT_TRUE(getClientNodeManager()->nodes.empty());
}

TEST(FuzzRegression, RenameSparesARelayingSession) {
  RelayFixture f;
  OpenedSession s = f.establish();
  ASSERT_EQ(registerAs(f.center, f.nodeA, u"A2"), 1);
  EXPECT_EQ(sessionCount(), 1);
  auto bytes = patternBytes(4000, 9);
  EXPECT_EQ(f.transfer(*s.a, *s.b, bytes), bytes);
}

}  // namespace
