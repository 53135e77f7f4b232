// The port settings command and its dialog: the 20-port rule, the check box, what is applied and saved.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "control/ClientNodeManager.h"
#include "core/Singletons.h"
#include "relay/PortRange.h"
#include "tests/ui/UiCenter.h"
#include "ui/ConDlg.h"
#include "ui/PropatyDlg.h"

namespace {

// The refusal text that the cases expect for every rejected range.
const char* kRangeMessage = "ポートの範囲は２０ポート以上となるように設定してください)";

TEST(PortDialog, RangeRuleAndWhatTheCommandApplies) {
  struct Case {
    const char* scenario;
    bool enable;
    int min;
    int max;
    bool accepted;
  };
  // The range 40000..40019 counts 20 ports inclusive and passes. The range 40000..40018 counts
  // only 19 and is refused, as is a maximum below the minimum.
  const Case cases[] = {
      {"20 ports are enough", true, 40000, 40019, true},
      {"19 ports are refused", true, 40000, 40018, false},
      {"maximum below minimum is refused", true, 40100, 40050, false},
      {"a disabled range is accepted but not applied", false, 50000, 50001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    UiCenter ui;
    CPortRange* range = getPortRange();
    // Distinct starting values let the checks tell "left alone" (41000/41100/41050) from "taken
    // from the dialog".
    range->enabled = 1;
    range->minPort = 41000;
    range->maxPort = 41100;
    range->nextPort = 41050;

    bool refused = false;
    bool opened = ui.runSettingsCommand([&](CPropatyDlg& dialog) {
      dialog.nodePortSpin()->setValue(12345);
      // Clicking only on a mismatch brings the box to c.enable, whatever state the dialog opened
      // in.
      if (dialog.rangeCheck()->isChecked() != c.enable) dialog.rangeCheck()->click();
      dialog.minPortSpin()->setValue(c.min);
      dialog.maxPortSpin()->setValue(c.max);
      dialog.okButton()->click();
      // Pressing OK on a refused range leaves the dialog open. runSettingsCommand then cancels it,
      // which is why nothing below changes.
      refused = dialog.isVisible();
    });

    ASSERT_TRUE(opened);
    EXPECT_EQ(refused, !c.accepted);
    EXPECT_EQ(ui.boxes.shown, c.accepted ? QStringList() : QStringList({kRangeMessage}));
    std::string written = readFile(ui.center.settingsPath);
    if (!c.accepted) {
      // Cancelled after the refusal: nothing changes.
      EXPECT_EQ(getClientNodeManager()->listenPort, 0);
      EXPECT_EQ(written.find("LISTENPORT=12345"), std::string::npos);
      EXPECT_EQ(range->enabled, 1);
      EXPECT_EQ(range->minPort, 41000);
      continue;
    }
    EXPECT_EQ(getClientNodeManager()->listenPort, 12345);
    EXPECT_NE(written.find("LISTENPORT=12345\n"), std::string::npos) << "saved at once";
    EXPECT_EQ(ui.nodePanel().portStatic()->text(), "12345");
    // A disabled range is applied only as the flag, and its bounds and next port keep their old
    // values. An enabled range also resets nextPort to the new minimum.
    EXPECT_EQ(range->enabled, c.enable ? 1 : 0);
    EXPECT_EQ(range->minPort, c.enable ? c.min : 41000);
    EXPECT_EQ(range->maxPort, c.enable ? c.max : 41100);
    EXPECT_EQ(range->nextPort, c.enable ? c.min : 41050);
    // The node port is saved at once by saveListenPort, but the range is only held in memory.
    EXPECT_EQ(written.find("MINPORT"), std::string::npos) << "the range is written only at shutdown";
  }
}

TEST(PortDialog, OpensWithTheCurrentValuesAndCheckBoxSwitchesTheRangeControls) {
  UiCenter ui;
  getClientNodeManager()->listenPort = 55000;
  getPortRange()->enabled = 0;
  bool opened = ui.runSettingsCommand([](CPropatyDlg& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "ポート設定");
    EXPECT_EQ(dialog.nodePortSpin()->value(), 55000);
    // The expected bounds are the fresh port range's values, which OnSettings passes in even
    // though the range is disabled.
    EXPECT_EQ(dialog.minPortSpin()->value(), 40000);
    EXPECT_EQ(dialog.maxPortSpin()->value(), 40030);
    QWidget* const rangeControls[] = {dialog.minLabel(), dialog.minPortSpin(), dialog.maxLabel(),
                                      dialog.maxPortSpin()};
    // Runs three rounds: unticked, ticked, then unticked again. Each click flips the box and the
    // four range controls follow it, while the node port and the box itself stay enabled.
    for (bool ticked : {false, true, false}) {
      EXPECT_EQ(dialog.rangeCheck()->isChecked(), ticked);
      for (QWidget* control : rangeControls) EXPECT_EQ(control->isEnabled(), ticked);
      dialog.rangeCheck()->click();
    }
    EXPECT_TRUE(dialog.nodePortSpin()->isEnabled());
    EXPECT_TRUE(dialog.rangeCheck()->isEnabled());
  });
  EXPECT_TRUE(opened);
}

TEST(PortDialog, PortsStayWithinOneTo65535) {
  // There is no UiCenter here, so the QApplication must exist before any widget is constructed.
  ensureApplication();
  CPropatyDlg dialog(nullptr);
  dialog.nodePort = 70000;
  dialog.minPort = 0;
  dialog.maxPort = 65535;
  // Out-of-range fields are clamped on load: 70000 becomes 65535 and 0 becomes 1.
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.nodePortSpin()->value(), 65535);
  EXPECT_EQ(dialog.minPortSpin()->value(), 1);
  // Setting a value below the minimum also clamps it to 1, both in the value and in the text.
  dialog.nodePortSpin()->setValue(0);
  EXPECT_EQ(dialog.nodePortSpin()->value(), 1);
  EXPECT_EQ(dialog.nodePortSpin()->text(), "1");
  dialog.maxPortSpin()->stepUp();
  EXPECT_EQ(dialog.maxPortSpin()->text(), "65535") << "no thousands separator";
}

}  // namespace
