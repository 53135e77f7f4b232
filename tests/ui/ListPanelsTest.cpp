// The service and session panels follow their models: rows appear and go as nodes and sessions do.
#include <gtest/gtest.h>

#include "core/Singletons.h"
#include "relay/SessionManager.h"
#include "support/NodeSteps.h"
#include "support/TestNode.h"
#include "tests/ui/UiCenter.h"
#include "ui/MFCListCtrlEx.h"

namespace {

// Services are listed in registration order and, within a node, in the packet's order without
// sorting, so zeta comes before alpha.
TEST(ListPanels, ServicesAppearInPacketOrderAndGoWithTheirNode) {
  UiCenter ui("ONLINE=1\n");
  TestNode first(ui.port());
  TestNode second(ui.port());
  ASSERT_EQ(registerAs(ui.center, first, u"node-a", {u"zeta", u"alpha", u"ファイル共有"}), 1);
  ASSERT_EQ(registerAs(ui.center, second, u"node-b", {u"print"}), 1);
  // Three services of node-a plus one of node-b give 4 rows.
  ASSERT_EQ(ui.serviceList().GetItemCount(), 4);
  EXPECT_EQ(rowTexts(ui.serviceList(), 0), QStringList({"node-a", "zeta", ""}));
  EXPECT_EQ(rowTexts(ui.serviceList(), 1), QStringList({"node-a", "alpha", ""}));
  EXPECT_EQ(rowTexts(ui.serviceList(), 2), QStringList({"node-a", "ファイル共有", ""}));
  EXPECT_EQ(rowTexts(ui.serviceList(), 3), QStringList({"node-b", "print", ""}));

  first.close();
  // Closing a node's connection removes only its rows. The wait is bounded by tickUntil's default
  // of 500 ticks.
  ASSERT_TRUE(ui.tickUntil([&] { return ui.serviceList().GetItemCount() == 1; }));
  EXPECT_EQ(rowTexts(ui.serviceList(), 0), QStringList({"node-b", "print", ""}));
}

TEST(ListPanels, SessionIsListedWithItsPortsUntilItEnds) {
  UiCenter ui("ONLINE=1\n");
  TestNode client(ui.port());
  TestNode server(ui.port());
  ASSERT_EQ(registerAs(ui.center, client, u"client"), 1);
  ASSERT_EQ(registerAs(ui.center, server, u"server", {u"desk"}), 1);

  // 77 is the request id, which the row shows in its third column.
  client.send(nodepackets::sessionRequest(u"client", 77, u"server", u"desk"));
  ASSERT_TRUE(ui.tickUntil([&] { return ui.sessionList().GetItemCount() == 1; }));
  // The ports come from the session the center created, and the row must show those same values.
  const CAcceptPair& session = *getSessionManager()->sessions().front();
  ASSERT_NE(session.srcLport, 0);
  ASSERT_NE(session.dstLport, 0);
  EXPECT_EQ(rowTexts(ui.sessionList(), 0),
            QStringList({QString::number(session.sessionId), "client", "77", QString::number(session.srcLport),
                         "server", "desk", QString::number(session.dstLport), ""}));

  client.close();  // the requester goes while the session still waits for its connections
  EXPECT_TRUE(ui.tickUntil([&] { return ui.sessionList().GetItemCount() == 0; }));
}

}  // namespace
