#include "core/VelloranServerApp.h"

#include <unistd.h>

#include <cstdio>

#include "core/ProgramDirectory.h"
#include "core/Singletons.h"
#include "platform/Trace.h"

int CVelloranServerApp::InitInstance(const std::vector<std::string>& args, CMainWindowStep& window) {
  for (const std::string& arg : args) {
    if (arg == kDebugSwitch) {
      debugMode = true;
      trace("DEBUGMODE ON\n");
    }
  }
  if (!debugMode) {
    // Without the switch every trace line is written all the same, to the null device.
    [[maybe_unused]] FILE* out = std::freopen("/dev/null", "w", stdout);
    [[maybe_unused]] FILE* in = std::freopen("/dev/null", "r", stdin);
  }
  trace("********** Start Velloran DEBUG MODE  *******\n");
  // The null device takes the lines; skipping them changes nothing anyone can see.
  if (!debugMode) setTraceEnabled(false);
  if (debugMode) trace("DEBUG_MODE ON\n");
  trace("PORTABLE VERSION START\n");

  programDirectory = executableDirectory();
  if (!programDirectory.empty()) [[maybe_unused]] int changed = chdir(programDirectory.c_str());
  trace("CurrentDir=%s\n", programDirectory.c_str());

  createSingletons();
  int status = window.runMainWindow(debugMode);
  destroySingletons();
  return status;
}
