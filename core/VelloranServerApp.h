#pragma once
// Start-up and shutdown of the center, in their fixed orders. The window step is a seam: the headless
// runner fills it, or the desktop window.
#include <string>
#include <vector>

/// Runs for the life of the process between start-up and shutdown; returns the process's exit status.
class CMainWindowStep {
 public:
  virtual ~CMainWindowStep() = default;
  virtual int runMainWindow(bool debugMode) = 0;
};

class CVelloranServerApp {
 public:
  static constexpr const char* kDebugSwitch = "-S475";
  static constexpr const char* kVersion = "1.1.3.128";

  /// Start-up (trace switch, standard streams, banner, program folder, singletons), the window step,
  /// then shutdown. args are the whole command line, the program path first.
  int InitInstance(const std::vector<std::string>& args, CMainWindowStep& window);

  bool debugMode = false;
};
