// The node panel: the listen switch with its confirmation, the ONLINE setting, and the node list.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <memory>
#include <optional>
#include <vector>

#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "support/NodeSteps.h"
#include "support/TestNode.h"
#include "tests/ui/UiCenter.h"
#include "ui/ConDlg.h"
#include "ui/MFCListCtrlEx.h"
#include "ui/VelloranServerDlg.h"

namespace {

// Reads the Window role of the status static's palette, the colour the cases below compare with
// pure green for ONLINE and white for OFFLINE.
QColor statusColour(const UiCenter& ui) {
  return ui.nodePanel().statusStatic()->palette().color(QPalette::Window);
}

// Only ONLINE=1 starts listening, because OnInitDialog compares the flag with 1. So 0, 2 and an
// absent key (which falls back to the flag's initial 0) all leave the panel OFFLINE.
TEST(NodePanel, OnlineSettingDecidesWhetherItListensAtStart) {
  struct Case {
    const char* keys;
    bool listens;
  };
  const Case cases[] = {{"ONLINE=1\n", true}, {"ONLINE=0\n", false}, {"ONLINE=2\n", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // A fresh UiCenter per case gives each case its own settings file and window, so no case
    // inherits the previous listening state.
    UiCenter ui(c.keys);
    EXPECT_EQ(ui.listening(), c.listens);
    EXPECT_EQ(ui.nodePanel().listenSwitch()->isChecked(), c.listens);
    EXPECT_EQ(ui.nodePanel().statusStatic()->text(), c.listens ? "ONLINE" : "OFFLINE");
    EXPECT_EQ(statusColour(ui), c.listens ? QColor(0, 255, 0) : QColor(255, 255, 255));
  }
}

// Switching on makes the panel the window that runs the command pump: a node can register at once.
TEST(NodePanel, SwitchOnListensAndServesNodes) {
  // There is no ONLINE key, so the panel starts offline and this click turns the switch on.
  UiCenter ui;
  ui.nodePanel().listenSwitch()->click();
  ASSERT_TRUE(ui.listening());
  EXPECT_EQ(ui.nodePanel().statusStatic()->text(), "ONLINE");
  TestNode node(ui.port());
  EXPECT_EQ(registerAs(ui.center, node, u"node-a"), 1);
}

// The question appears only when the node manager holds at least one node. Answering No puts the
// switch back on and leaves the server listening.
TEST(NodePanel, SwitchOffAsksOnlyWhileNodesAreConnected) {
  struct Case {
    const char* scenario;
    bool withNode;
    std::optional<int> answer;  // none: no question expected
    bool stillListening;
  };
  const Case cases[] = {
      {"no node: stops without asking", false, std::nullopt, false},
      {"node connected, Yes: stops and drops the node", true, CMessageBoxSeam::IDYES, false},
      {"node connected, No: keeps listening, box ticked again", true, CMessageBoxSeam::IDNO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    UiCenter ui("ONLINE=1\n");
    std::unique_ptr<TestNode> node;
    if (c.withNode) {
      node = std::make_unique<TestNode>(ui.port());
      // Waits for the row first, because OnListenClicked asks only when the manager's node list is
      // non-empty at the moment of the click.
      ASSERT_TRUE(ui.tickUntil([&] { return ui.nodeList().GetItemCount() == 1; }));
    }
    // The answer is queued before the click because the message box is shown synchronously inside
    // the click handler.
    if (c.answer) ui.boxes.answers.push_back(*c.answer);

    ui.nodePanel().listenSwitch()->click();

    QStringList asked;
    if (c.answer) asked.append("現在Agentノードから接続中ですがOFFLINEにしますか？");
    EXPECT_EQ(ui.boxes.shown, asked);
    EXPECT_EQ(ui.listening(), c.stillListening);
    EXPECT_EQ(ui.nodePanel().listenSwitch()->isChecked(), c.stillListening);
    EXPECT_EQ(ui.nodePanel().statusStatic()->text(), c.stillListening ? "ONLINE" : "OFFLINE");
    // Stopping is expected to empty the list whether or not a node was there; only the No answer
    // keeps the row.
    EXPECT_EQ(ui.nodeList().GetItemCount(), c.stillListening && c.withNode ? 1 : 0);
    if (node && !c.stillListening) {
      // poll() turning false is taken as the center having closed the node's socket after
      // stopListening.
      EXPECT_TRUE(ui.tickUntil([&] { return !node->poll(); })) << "the node's connection was closed";
    }
  }
}

TEST(NodePanel, NodeRowShowsConnectionThenRegistrationAndGoesWithTheConnection) {
  UiCenter ui("ONLINE=1\n");
  TestNode node(ui.port());
  ASSERT_TRUE(ui.tickUntil([&] { return ui.nodeList().GetItemCount() == 1; }));
  // The center lists the peer's port, which is the node's own local end of the connection.
  const QString port = QString::number(localPort(node));
  // Before registration the name is empty and kind 0 falls to the undefined text; the last column
  // is always empty.
  EXPECT_EQ(rowTexts(ui.nodeList(), 0), QStringList({"", "未定義", "127.0.0.1", port, ""}));

  // Registering as kind 2 is expected to rewrite the same row in place: the name appears and
  // kindText gives "SV".
  ASSERT_EQ(registerAs(ui.center, node, u"東京-SV", {}, 2), 1);
  EXPECT_EQ(rowTexts(ui.nodeList(), 0), QStringList({"東京-SV", "SV", "127.0.0.1", port, ""}));

  node.close();
  EXPECT_TRUE(ui.tickUntil([&] { return ui.nodeList().GetItemCount() == 0; }));
}

// Kinds 1 to 3 have their own text, while 0 and 4 both fall into kindText's default.
TEST(NodePanel, KindTexts) {
  UiCenter ui("ONLINE=1\n");
  const std::pair<std::uint32_t, const char*> kinds[] = {{1, "CL"}, {2, "SV"}, {3, "HB"}, {0, "未定義"}, {4, "未定義"}};
  std::vector<std::unique_ptr<TestNode>> nodes;
  for (const auto& [kind, text] : kinds) {
    nodes.push_back(std::make_unique<TestNode>(ui.port()));
    // Builds the names kind1, kind2, kind3, kind0 and kind4, so each node registers under a
    // distinct name.
    std::u16string name = u"kind" + std::u16string(1, static_cast<char16_t>(u'0' + kind));
    ASSERT_EQ(registerAs(ui.center, *nodes.back(), name, {}, kind), 1);
    // Each new node is expected to be the last row, in connection order.
    int row = static_cast<int>(nodes.size()) - 1;
    EXPECT_EQ(ui.nodeList().GetItemText(row, 1), QString::fromUtf8(text)) << "kind " << kind;
  }
}

// The selection is put back by index: rows added after it keep it, rows removed before it move it.
TEST(NodePanel, RebuildKeepsTheSelectedIndex) {
  UiCenter ui("ONLINE=1\n");
  std::vector<std::unique_ptr<TestNode>> nodes;
  auto connectNode = [&] {
    nodes.push_back(std::make_unique<TestNode>(ui.port()));
    int rows = static_cast<int>(nodes.size());
    return ui.tickUntil([&] { return ui.nodeList().GetItemCount() == rows; });
  };
  ASSERT_TRUE(connectNode());
  // Row 0 is selected before rows 1 and 2 arrive, and that index is expected to stay selected
  // through both rebuilds.
  ui.nodeList().setCurrentCell(0, 0);  // the operator picks the first row
  ASSERT_TRUE(connectNode());
  ASSERT_TRUE(connectNode());
  EXPECT_TRUE(ui.nodeList().isItemSelected(0));
  EXPECT_FALSE(ui.nodeList().isItemSelected(1));

  // Selecting index 2 and then closing the first two nodes leaves a single row, at index 0.
  ui.nodeList().setCurrentCell(2, 0);
  nodes[0]->close();
  nodes[1]->close();
  ASSERT_TRUE(ui.tickUntil([&] { return ui.nodeList().GetItemCount() == 1; }));
  EXPECT_FALSE(ui.nodeList().isItemSelected(0)) << "index 2 no longer exists: nothing is selected";
  EXPECT_EQ(ui.nodeList().selectedItems().size(), 0);
}

TEST(NodePanel, SettingsAreRefusedWhileOnline) {
  UiCenter ui("ONLINE=1\n");
  // While online, OnSettings returns before building the dialog, so act never runs and only the
  // refusal box is shown.
  bool opened = ui.runSettingsCommand([](CPropatyDlg&) {});
  EXPECT_FALSE(opened);
  EXPECT_EQ(ui.boxes.shown, QStringList({"ONLINE中は設定を変更できません."}));
}

TEST(NodePanel, OnlineIsWrittenWhenThePanelCloses) {
  struct Case {
    const char* start;
    bool click;
    const char* written;
  };
  // What gets written is the switch state at close, not the value read at start: ONLINE=2 never
  // checks the switch, so it is written back as 0.
  const Case cases[] = {{"", true, "ONLINE=1\n"}, {"ONLINE=1\n", true, "ONLINE=0\n"}, {"ONLINE=2\n", false, "ONLINE=0\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    UiCenter ui(c.start);
    if (c.click) ui.nodePanel().listenSwitch()->click();
    // Closing the main window is expected to reach the panel's saveOnlineSetting.
    ui.window->DestroyWindow();
    std::string written = readFile(ui.center.settingsPath);
    // The value is searched for rather than compared, since the file also holds LISTENPORT and any
    // other keys.
    EXPECT_NE(written.find(c.written), std::string::npos) << written;
  }
}

// The end of the desktop session (or SIGTERM) writes the node port and the switch; only a real end
// ends the window.
TEST(NodePanel, EndOfSessionWritesPortAndSwitch) {
  UiCenter ui;
  ui.nodePanel().listenSwitch()->click();
  // The port is written straight into the manager, bypassing showListenPort and the panel's port
  // text.
  getClientNodeManager()->listenPort = 4711;  // changed behind the panel: the file must catch up

  // With false the session is not really ending, so the settings are written but the window stays.
  ui.window->OnEndSession(false);
  std::string written = readFile(ui.center.settingsPath);
  EXPECT_NE(written.find("LISTENPORT=4711\n"), std::string::npos) << written;
  EXPECT_NE(written.find("ONLINE=1\n"), std::string::npos) << written;
  EXPECT_FALSE(ui.window->hasEnded());

  ui.window->OnEndSession(true);
  EXPECT_TRUE(ui.window->hasEnded());
}

}  // namespace
