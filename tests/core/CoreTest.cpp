// Start-up's pieces: where the settings file is, and the operator message relay.
#include <gtest/gtest.h>

#include "core/MsgLogManager.h"
#include "core/ProgramDirectory.h"

namespace {

// executableDirectory is absolute with no trailing slash, so settingsFilePath joins it with
// "/VelloranCenter.ini". A non-empty settingsPathOverride takes precedence.
TEST(ProgramDirectory, IsTheFolderOfTheRunningExecutableWhateverTheCurrentFolder) {
  std::string folder = executableDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.back(), '/');
  // The globals are saved and restored, so other tests keep their settings path.
  std::string saved = programDirectory;
  programDirectory = folder;
  EXPECT_EQ(settingsFilePath(), folder + "/VelloranCenter.ini");
  settingsPathOverride = "/elsewhere/center.ini";
  EXPECT_EQ(settingsFilePath(), "/elsewhere/center.ini");
  settingsPathOverride.clear();
  programDirectory = saved;
}

// Messages posted without a listener are dropped, not held for a later one.
TEST(MsgLogManager, MessagesReachTheListenerInOrderAndAreDroppedWithoutOne) {
  struct Recorder : CMsgLogManagerListener {
    void notifyLogMessage(std::u16string text) override { texts.push_back(text); }
    std::vector<std::u16string> texts;
  } recorder;
  CMsgLogManager log;
  log.postLogMessage(u"before");
  log.setListener(&recorder);
  log.postLogMessage(u"one");
  log.postLogMessage(u"two");
  log.setListener(nullptr);
  log.postLogMessage(u"after");
  EXPECT_EQ(recorder.texts, (std::vector<std::u16string>{u"one", u"two"}));
}

}  // namespace
