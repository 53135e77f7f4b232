// The main window: the status line's three-second messages, hiding without a tray, the tray menu,
// the About box and the home-page links.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>

#include <functional>

#include "core/MsgLogManager.h"
#include "core/Singletons.h"
#include "support/NodeSteps.h"
#include "support/TestNode.h"
#include "tests/ui/UiCenter.h"
#include "tests/ui/UrlCatcher.h"
#include "ui/AboutDlg.h"
#include "ui/TrayIcon.h"
#include "ui/VelloranServerDlg.h"

namespace {

QString statusText(const UiCenter& ui) { return ui.window->statusStatic()->text(); }

// A message posted at tick 15 is replaced by the second one, which lasts 30 ticks from its own
// arrival. It is still shown after 29 ticks and is gone after 30.
TEST(MainWindow, StatusMessageStaysThirtyTicksFromItsLastArrival) {
  UiCenter ui;
  getMsgLogManager()->postLogMessage(u"first");
  EXPECT_EQ(statusText(ui), "first");
  ui.statusTicks(15);
  getMsgLogManager()->postLogMessage(u"second");  // replaces the first and starts the count again
  ui.statusTicks(29);
  EXPECT_EQ(statusText(ui), "second");
  ui.statusTicks(1);
  EXPECT_EQ(statusText(ui), "");
}

TEST(MainWindow, RegistrationIsAnnouncedOnTheStatusLine) {
  UiCenter ui("ONLINE=1\n");
  TestNode node(ui.port());
  // The node name is shown exactly as registered, followed by the connection text.
  ASSERT_EQ(registerAs(ui.center, node, u"大阪-CL"), 1);
  EXPECT_EQ(statusText(ui), "大阪-CLと接続しました。");
}

TEST(MainWindow, MessagesAfterTheWindowClosedAreDropped) {
  UiCenter ui;
  // With the window destroyed, a posted message must not reach the status label.
  ui.window->DestroyWindow();
  getMsgLogManager()->postLogMessage(u"late");
  EXPECT_EQ(statusText(ui), "");
}

// The offscreen desktop has no tray, so Escape, Enter and the close box minimize instead of hiding.
TEST(MainWindow, WithoutTrayEscapeEnterAndCloseMinimizeAndTheCenterKeepsRunning) {
  UiCenter ui;
  ASSERT_FALSE(CTrayIcon::isAvailable());
  auto press = [&](Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(ui.window.get(), &event);
  };
  const std::pair<const char*, std::function<void()>> actions[] = {
      {"Escape", [&] { press(Qt::Key_Escape); }},
      {"Enter", [&] { press(Qt::Key_Return); }},
      {"close box", [&] { ui.window->close(); }},
  };
  for (const auto& [name, act] : actions) {
    SCOPED_TRACE(name);
    // Each action starts from a restored window, because showWindow at the end of every round
    // undoes the minimize.
    act();
    EXPECT_TRUE(ui.window->isMinimized());
    EXPECT_TRUE(ui.window->isVisible());
    EXPECT_FALSE(ui.window->hasEnded());
    ui.window->showWindow();
    EXPECT_FALSE(ui.window->isMinimized());
  }
}

TEST(MainWindow, TrayMenuShowsTheWindowOrEndsIt) {
  UiCenter ui;
  EXPECT_EQ(ui.window->trayIcon().tip(), "Velloran Center");
  QList<QAction*> items = ui.window->trayIcon().menu()->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text(), "MAINPANEL");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text(), "終了");

  // The window is minimized first so the show entry has something to undo.
  ui.window->showMinimized();
  items[0]->trigger();
  EXPECT_FALSE(ui.window->isMinimized());
  EXPECT_FALSE(ui.window->hasEnded());
  items[2]->trigger();
  EXPECT_TRUE(ui.window->hasEnded());
}

TEST(MainWindow, AboutBoxShowsTheVersionLine) {
  ensureApplication();
  CAboutDlg about(nullptr);
  // OnInitDialog is called directly because the dialog is never shown.
  about.OnInitDialog();
  EXPECT_EQ(about.windowTitle(), "VelloranCenter");
  EXPECT_EQ(about.versionStatic()->text(), "VelloranCenter Ver.:1.1.3.128 ");
}

TEST(MainWindow, LinksOpenTheHomePageOnlyWhenOneIsSet) {
  struct Case {
    const char* keys;
    QStringList opened;
  };
  // An absent HOMEPAGE key and an empty one both open nothing. Only a set value is opened, exactly
  // as written.
  const Case cases[] = {
      {"", {}},
      {"HOMEPAGE=\n", {}},
      {"HOMEPAGE=https://home.example/center\n", {"https://home.example/center"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    UiCenter ui(c.keys);
    UrlCatcher catcher("https");
    // The link is activated by emitting its signal directly, with the link text "home".
    emit ui.window->linkStatic()->linkActivated(QStringLiteral("home"));
    EXPECT_EQ(catcher.opened, c.opened);
  }
}

}  // namespace
