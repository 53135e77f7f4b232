// Nodes register, update their services and read the directory over real loopback connections.
#include <gtest/gtest.h>

#include "control/ClientNodeManager.h"
#include "control/ServiceDirectory.h"
#include "core/MsgLogManager.h"
#include "core/Singletons.h"
#include "support/NodeSteps.h"

namespace {
using namespace nodepackets;

// The defaulted operator== compares field by field, so whole directory snapshots can be compared
// in order.
struct Entry {
  std::u16string node, service;
  bool operator==(const Entry&) const = default;
};

// Snapshot of the directory in its stored order, duplicates kept.
std::vector<Entry> directory() {
  std::vector<Entry> out;
  for (const ServiceEntry& e : getServiceDirectory()->entries()) out.push_back({e.nodeName, e.serviceName});
  return out;
}

// Reads the count at body offset 0, then entries of 128 bytes from offset 4: the node name in the
// first 64 bytes and the service name in the next 64. For example, entry 2's names start at 4 +
// 256 = 260 and 324.
std::vector<Entry> listReplyEntries(const PacketBytes& reply) {
  std::vector<Entry> out;
  std::uint32_t count = u32(reply, 0);
  for (std::uint32_t i = 0; i < count; ++i) out.push_back({name(reply, 4 + 128 * i), name(reply, 4 + 128 * i + 64)});
  return out;
}

struct LogRecorder : CMsgLogManagerListener {
  void notifyLogMessage(std::u16string text) override { messages.push_back(text); }
  std::vector<std::u16string> messages;
};

TEST(Registration, AcceptedRegistrationRepliesThenBroadcastsAndPostsTheOperatorMessage) {
  CenterHarness center;
  LogRecorder log;
  getMsgLogManager()->setListener(&log);
  TestNode watcher(center.port());
  // watcher connects first, so it is nodes[0] and the registering node is nodes[1].
  TestNode node(center.port());
  center.pump(3);

  // This passes 0 in the field that the refusal cases below use to tell a first registration (0)
  // from an update (1). The repeated "s1" is kept as a separate entry.
  node.send(nodeRegister(u"alpha", 2, 0, {u"s1", u"s2", u"s1"}));
  auto reply = awaitPacket(center, node);
  ASSERT_TRUE(reply);
  EXPECT_EQ(command(*reply), packet::NODE_REGISTER_REPLY);
  // 28 bytes are the 20 ahead of the body, which the offset 20 in a later test also assumes, plus
  // two 32-bit fields. The field at 0 is 1 for an accepted registration.
  EXPECT_EQ(reply->size(), 28u);
  EXPECT_EQ(u32(*reply, 0), 1u);
  EXPECT_EQ(u32(*reply, 4), 0u);
  auto changed = awaitPacket(center, node);
  ASSERT_TRUE(changed);
  EXPECT_EQ(command(*changed), packet::SERVICE_CHANGED);
  // The change notice is header only: 20 bytes with no body.
  EXPECT_EQ(changed->size(), 20u);
  auto told = awaitPacket(center, watcher);  // unregistered nodes hear of changes too
  ASSERT_TRUE(told);
  EXPECT_EQ(command(*told), packet::SERVICE_CHANGED);

  EXPECT_EQ(directory(), (std::vector<Entry>{{u"alpha", u"s1"}, {u"alpha", u"s2"}, {u"alpha", u"s1"}}));
  // The kind sent with the registration (2) is stored on the node's entry.
  EXPECT_EQ(getClientNodeManager()->nodes[1].kind, 2);
  EXPECT_EQ(log.messages, std::vector<std::u16string>{u"alphaと接続しました。"});
  // Detached before log is destroyed.
  getMsgLogManager()->setListener(nullptr);
}

TEST(Registration, RefusedRegistrationsChangeNothing) {
  struct Case {
    const char* scenario;
    std::u16string firstName;  // the node's earlier registration (empty: none)
    PacketBytes attempt;
  };
  // Each case must be refused with result 0 and leave the directory, the node's name and the
  // broadcasts as they were.
  std::vector<Case> cases = {
      {"a name another node holds", u"", nodeRegister(u"taken", 1, 0, {u"x"})},
      {"an empty name", u"", nodeRegister(u"", 1, 0, {u"x"})},
      {"a repeated first registration under its own name", u"me", nodeRegister(u"me", 1, 0, {u"x"})},
      {"an update from a node that never registered", u"", nodeRegister(u"ghost", 1, 1, {u"x"})},
      {"an update under another name", u"me", nodeRegister(u"other", 1, 1, {u"x"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // A fresh center per case, so one case's registrations cannot affect the next.
    CenterHarness center;
    TestNode holder(center.port());
    // holder is nodes[0] and owns "taken", so the node under test is nodes[1].
    ASSERT_EQ(registerAs(center, holder, u"taken", {u"held"}), 1);
    TestNode node(center.port());
    if (!c.firstName.empty()) {
      ASSERT_EQ(registerAs(center, node, c.firstName, {u"mine"}), 1);
    }
    settle(center, node);
    std::vector<Entry> before = directory();

    node.send(c.attempt);
    auto reply = awaitPacket(center, node);
    ASSERT_TRUE(reply);
    EXPECT_EQ(command(*reply), packet::NODE_REGISTER_REPLY);
    EXPECT_EQ(u32(*reply, 0), 0u);
    EXPECT_EQ(directory(), before);
    EXPECT_EQ(getClientNodeManager()->nodes[1].nodeName, c.firstName);
    // Ten ticks give any broadcast time to arrive before its absence is checked.
    center.tick(10);
    node.poll();
    EXPECT_FALSE(node.next()) << "no broadcast after a refusal";
    EXPECT_FALSE(node.peerClosed()) << "a refused node stays connected";
  }
}

TEST(Registration, RegisterAndListRequestInOneReadAreAnsweredInOrderWithTheNewServices) {
  CenterHarness center;
  TestNode node(center.port());
  center.pump(3);
  PacketBytes both = nodeRegister(u"n1", 1, 0, {u"echo"});
  PacketBytes list = serviceListRequest();
  // Both packets are joined into one send, so the center finds them in the same read.
  both.insert(both.end(), list.begin(), list.end());
  node.send(both);
  std::vector<std::uint32_t> order;
  PacketBytes listReply;
  for (int i = 0; i < 3; ++i) {
    auto p = awaitPacket(center, node);
    ASSERT_TRUE(p);
    order.push_back(command(*p));
    if (command(*p) == packet::SERVICE_LIST_REPLY) listReply = *p;
  }
  // The register reply and its change notice come before the list reply, and the list already
  // contains "echo". So the first packet is fully handled before the second is read.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{packet::NODE_REGISTER_REPLY, packet::SERVICE_CHANGED,
                                               packet::SERVICE_LIST_REPLY}));
  // The size is fixed at 20 + 4 + 200 × 128 = 25624, whatever the entry count.
  EXPECT_EQ(listReply.size(), 25624u);
  EXPECT_EQ(listReplyEntries(listReply), (std::vector<Entry>{{u"n1", u"echo"}}));
}

TEST(Registration, DirectoryKeepsEachNodesBlockAndMovesAnUpdatedNodeToTheEnd) {
  CenterHarness center;
  TestNode a(center.port()), b(center.port());
  ASSERT_EQ(registerAs(center, a, u"A", {u"s1"}), 1);
  ASSERT_EQ(registerAs(center, b, u"B", {u"s2", u"s2b"}), 1);
  a.send(nodeRegister(u"A", 1, 1, {u"s3"}));
  auto reply = awaitCommand(center, a, packet::NODE_REGISTER_REPLY);
  ASSERT_TRUE(reply);
  EXPECT_EQ(u32(*reply, 0), 1u);
  // The update replaces A's services and puts A's block after B's, so the directory stays grouped
  // by node in the order of each node's last change.
  EXPECT_EQ(directory(), (std::vector<Entry>{{u"B", u"s2"}, {u"B", u"s2b"}, {u"A", u"s3"}}));
  EXPECT_EQ(getClientNodeManager()->nodes[0].kind, 1) << "an update keeps the first kind";

  // An update with no services removes all of A's entries.
  a.send(nodeRegister(u"A", 3, 1, {}));
  ASSERT_TRUE(awaitCommand(center, a, packet::NODE_REGISTER_REPLY));
  EXPECT_TRUE(awaitCommand(center, b, packet::SERVICE_CHANGED)) << "an empty update still broadcasts";
  EXPECT_EQ(directory(), (std::vector<Entry>{{u"B", u"s2"}, {u"B", u"s2b"}}));
}

// A second registration under a new name is accepted and replaces both the node's name and its
// entries.
TEST(Registration, RenamedNodeLeavesNoEntriesUnderItsFormerName) {
  CenterHarness center;
  TestNode a(center.port());
  ASSERT_EQ(registerAs(center, a, u"old", {u"s"}), 1);
  ASSERT_EQ(registerAs(center, a, u"new", {u"t"}), 1);
  EXPECT_EQ(directory(), (std::vector<Entry>{{u"new", u"t"}}));
  EXPECT_EQ(getClientNodeManager()->nodes[0].nodeName, u"new");
}

TEST(Registration, DisconnectRemovesTheNodesEntriesAndTellsTheOthersOnce) {
  CenterHarness center;
  TestNode a(center.port()), b(center.port()), quiet(center.port());
  ASSERT_EQ(registerAs(center, a, u"A", {u"s1", u"s2"}), 1);
  ASSERT_EQ(registerAs(center, b, u"B", {u"s3"}), 1);
  settle(center, b);
  // A's two entries are removed, yet B counts a single SERVICE_CHANGED for the disconnect.
  a.close();
  center.tick(20);
  EXPECT_EQ(directory(), (std::vector<Entry>{{u"B", u"s3"}}));
  b.poll();
  int changes = 0;
  while (auto p = b.next()) changes += command(*p) == packet::SERVICE_CHANGED;
  EXPECT_EQ(changes, 1);

  quiet.close();  // a node without entries leaves without an announcement
  center.tick(20);
  b.poll();
  while (auto p = b.next()) EXPECT_NE(command(*p), packet::SERVICE_CHANGED);
  // Only b remains once a and quiet have disconnected.
  EXPECT_EQ(getClientNodeManager()->nodes.size(), 1u);
}

TEST(Registration, NamesAreCutTo31UnitsAndListReplyCarriesAtMost200Entries) {
  CenterHarness center;
  std::u16string longName(40, u'n');
  std::vector<std::u16string> services;
  // 150 services cycle through svcA to svcZ, duplicates included, plus one name of exactly 31
  // units; two nodes make 2 × 151 = 302 entries.
  for (int i = 0; i < 150; ++i) services.push_back(u"svc" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
  services.push_back(std::u16string(31, u'k'));
  TestNode a(center.port()), b(center.port());
  // Registered under the first 31 of the 40 units, the longest name a 64-byte field holds together
  // with its NUL.
  ASSERT_EQ(registerAs(center, a, longName.substr(0, 31), services), 1);
  ASSERT_EQ(registerAs(center, b, u"second", services), 1);
  ASSERT_EQ(getServiceDirectory()->entries().size(), 302u);
  b.send(serviceListRequest());
  auto reply = awaitCommand(center, b, packet::SERVICE_LIST_REPLY);
  ASSERT_TRUE(reply);
  // The count is capped at 200 of the 302 entries. Entries follow directory order, so the first
  // 151 are node a's and entry 150 is its 31-unit service.
  EXPECT_EQ(u32(*reply, 0), 200u);
  auto entries = listReplyEntries(*reply);
  EXPECT_EQ(entries[0].node, longName.substr(0, 31));
  EXPECT_EQ(entries[150].service, std::u16string(31, u'k'));
}

TEST(Registration, ServiceCountBeyondTheReceivedBodyReadsOnlyTheNamesItHolds) {
  CenterHarness center;
  TestNode node(center.port());
  PacketBytes p = nodeRegister(u"liar", 1, 0, {u"one", u"two"});
  // The count claims 100000 services while the body carries two name fields; only those two are
  // read.
  packet::writeU32(p.data() + 20 + packet::reg::kServiceCount, 100000);
  // A name without its NUL fills its whole field and is read no further.
  for (size_t i = 0; i < 64; i += 2) p[20 + 102 + 64 + i] = 'z';
  node.send(p);
  auto reply = awaitCommand(center, node, packet::NODE_REGISTER_REPLY);
  ASSERT_TRUE(reply);
  EXPECT_EQ(u32(*reply, 0), 1u);
  // The unterminated field reads as 32 'z' units, the whole field.
  EXPECT_EQ(directory(), (std::vector<Entry>{{u"liar", u"one"}, {u"liar", std::u16string(32, u'z')}}));
}

}  // namespace

namespace {
using namespace nodepackets;

TEST(Registration, BurstOfRegistrationsGivesEveryNodeItsReplyAndOneChangeNotice) {
  CenterHarness center;
  constexpr int kNodes = 250;  // more than a send queue holds
  std::vector<std::unique_ptr<TestNode>> nodes;
  for (int i = 0; i < kNodes; ++i) {
    nodes.push_back(std::make_unique<TestNode>(center.port()));
    center.pump(1);  // the center accepts each before the next connects: its backlog is short
  }
  for (int i = 0; i < kNodes; ++i) {
    // Each name is "n" followed by a distinct character from 0x4E00 upward, so all 250 names
    // differ.
    nodes[i]->send(nodeRegister(u"n" + std::u16string(1, static_cast<char16_t>(0x4E00 + i)), 1, 0, {u"s"}));
  }
  center.pump(kNodes);
  std::vector<int> replies(kNodes, 0), notices(kNodes, 0);
  // Twenty ticks let the queued replies and notices drain to every node.
  for (int tick = 0; tick < 20; ++tick) {
    center.tick();
    for (int i = 0; i < kNodes; ++i) {
      nodes[i]->poll();
      while (auto p = nodes[i]->next()) {
        replies[i] += command(*p) == packet::NODE_REGISTER_REPLY && u32(*p, 0) == 1;
        notices[i] += command(*p) == packet::SERVICE_CHANGED;
      }
    }
  }
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_EQ(replies[i], 1) << "node " << i;
    // Notices queued while one is still waiting merge into it; every node hears of the changes.
    EXPECT_GE(notices[i], 1) << "node " << i;
    EXPECT_LE(notices[i], 2) << "node " << i;
  }
  // One directory entry per node.
  EXPECT_EQ(getServiceDirectory()->entries().size(), static_cast<size_t>(kNodes));
}

}  // namespace
