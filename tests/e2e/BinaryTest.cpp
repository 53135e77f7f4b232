// The real program: command line, trace switch, start-up lines, serving nodes, orderly shutdown.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/CenterProcess.h"
#include "support/NodePackets.h"
#include "support/TempDir.h"
#include "support/TestNode.h"

namespace {

// The path to the program under test comes from the build as a macro.
const std::string kBinary = VELLORAN_BINARY;

// Members initialize in declaration order. dir comes before settings because settings names a file
// inside it, and port comes before the constructor body writes it into that file.
struct Started {
  TempDir dir;
  std::string settings = dir.file("center.ini");
  std::uint16_t port = freeLoopbackPort();
  std::unique_ptr<CenterProcess> center;

  // Unless ini text is given, the settings file sets only the listen port. The program runs
  // headless with that file, and the extra arguments are appended.
  explicit Started(std::vector<std::string> extra, const std::string& ini = "") {
    writeFile(settings, ini.empty() ? "[SYSTEM]\nLISTENPORT=" + std::to_string(port) + "\n" : ini);
    std::vector<std::string> args = {kBinary, "--headless", "--settings", settings};
    args.insert(args.end(), extra.begin(), extra.end());
    center = std::make_unique<CenterProcess>(args);
  }
  /// Connected once the center answers a registration.
  bool serves() {
    // Up to 100 connection attempts, 20 ms apart. The first attempt that connects decides the
    // result from one registration reply, awaited for up to 3 s.
    for (int attempt = 0; attempt < 100; ++attempt) {
      TestNode node(port);
      if (node.connected()) {
        node.send(nodepackets::nodeRegister(u"probe", 1, 0, {}));
        auto reply = node.waitNext(3000);
        return reply && nodepackets::command(*reply) == packet::NODE_REGISTER_REPLY;
      }
      usleep(20000);
    }
    return false;
  }
};

TEST(Binary, WithTheSwitchTracesStartUpAndServesNodesUntilSigterm) {
  // The unknown argument is ignored alongside the switch.
  Started run({"-S475", "an-unknown-argument"});
  ASSERT_TRUE(run.serves());
  EXPECT_TRUE(run.center->waitForOutput("●●ACCEPT PeerAddress=127.0.0.1", 3000));
  run.center->signal(SIGTERM);
  // Exit status 0 after SIGTERM shows the shutdown finished in order.
  EXPECT_EQ(run.center->waitExit(10000), 0);
  const std::string& out = run.center->output;
  std::string expectedStart =
      "DEBUGMODE ON\n"
      "********** Start Velloran DEBUG MODE  *******\n"
      "DEBUG_MODE ON\n"
      "PORTABLE VERSION START\n"
      "CurrentDir=";
  EXPECT_EQ(out.substr(0, expectedStart.size()), expectedStart);
  // CurrentDir is the binary's own folder, not the test's working folder.
  std::string folder = kBinary.substr(0, kBinary.rfind('/'));
  EXPECT_NE(out.find("CurrentDir=" + folder + "\n"), std::string::npos);
  std::string written = readFile(run.settings);
  // Shutdown writes back the port and the range defaults, although the settings file held only
  // LISTENPORT.
  for (const std::string& key :
       {"LISTENPORT=" + std::to_string(run.port), std::string("MINPORT=40000"), std::string("MAXPORT=40030"),
        std::string("PORTRENGEENABLE=0")}) {
    EXPECT_NE(written.find(key + "\n"), std::string::npos) << key;
  }
}

TEST(Binary, WithoutTheSwitchWritesNoTraceAndSigintEndsItInOrder) {
  Started run({"-s475", "/S475", "-S4750"});  // none of these is the switch
  ASSERT_TRUE(run.serves());
  run.center->signal(SIGINT);
  EXPECT_EQ(run.center->waitExit(10000), 0);
  // Without the switch nothing at all reaches standard output.
  EXPECT_EQ(run.center->output, "");
  EXPECT_NE(readFile(run.settings).find("PORTRENGEENABLE=0\n"), std::string::npos);
}

TEST(Binary, SwitchGivenTwiceTracesItTwice) {
  Started run({"-S475", "-S475"});
  ASSERT_TRUE(run.serves());
  run.center->signal(SIGTERM);
  run.center->waitExit(10000);
  EXPECT_EQ(run.center->output.rfind("DEBUGMODE ON\nDEBUGMODE ON\n********** Start", 0), 0u);
}

TEST(Binary, BusyNodePortEndsWithStatusOneAndSaysWhich) {
  Started first({});
  ASSERT_TRUE(first.serves());
  Started second({}, "[SYSTEM]\nLISTENPORT=" + std::to_string(first.port) + "\n");
  // The second center finds its port taken, exits with status 1 and names the port on standard
  // error.
  EXPECT_EQ(second.center->waitExit(10000), 1);
  EXPECT_NE(second.center->errors.find("port " + std::to_string(first.port)), std::string::npos);
  EXPECT_NE(second.center->errors.find("in use"), std::string::npos);
}

TEST(Binary, VersionAndHelp) {
  CenterProcess version({kBinary, "--version"});
  EXPECT_EQ(version.waitExit(5000), 0);
  EXPECT_EQ(version.output, "velloran-center 1.1.3.128\n");
  CenterProcess help({kBinary, "--help"});
  EXPECT_EQ(help.waitExit(5000), 0);
  // Each listed option must appear somewhere in the help text.
  for (const char* option : {"--headless", "--settings FILE", "-S475", "--help", "--version"}) {
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  }
}

}  // namespace
