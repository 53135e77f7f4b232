// velloran-center: the command line, then the windowed or the headless center.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/HeadlessRunner.h"
#include "core/ProgramDirectory.h"
#include "core/VelloranServerApp.h"
#include "platform/EventLoop.h"

#ifdef VELLORAN_HAVE_UI
#include "ui/DesktopRunner.h"
#endif

namespace {
const char* kUsage =
    "Usage: velloran-center [options]\n"
    "\n"
    "The central relay of the Velloran nodes: node registry, service directory and session relay.\n"
    "\n"
    "Options:\n"
    "  --headless         no windows: listen for nodes at once on LISTENPORT and serve them until\n"
    "                     SIGTERM or SIGINT (exit status 1 if the port cannot be listened on)\n"
    "  --settings FILE    use FILE instead of VelloranCenter.ini beside the program\n"
    "  -S475              write the trace lines to standard output\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Without --headless the center opens its window when a display is available, and runs\n"
    "headless otherwise. Other arguments are ignored.\n";

struct Options {
  bool headless = false;
  bool help = false;
  bool version = false;
  std::string settings;
};

Options parse(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--headless") options.headless = true;
    else if (args[i] == "--help") options.help = true;
    else if (args[i] == "--version") options.version = true;
    else if (args[i] == "--settings" && i + 1 < args.size()) options.settings = args[++i];
  }
  return options;
}

/// Lets the center hold as many connections as the system allows this process.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

[[maybe_unused]] bool displayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Options options = parse(args);
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("velloran-center %s\n", CVelloranServerApp::kVersion);
    return 0;
  }
  if (!options.settings.empty()) {
    // Made absolute now: start-up moves into the program's folder.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(options.settings, error);
    settingsPathOverride = error ? options.settings : absolute.string();
  }
  raiseDescriptorLimit();

  CEventLoop loop;
  CVelloranServerApp app;
#ifdef VELLORAN_HAVE_UI
  if (!options.headless && displayAvailable()) {
    CDesktopRunner desktop(loop, argc, argv);
    return app.InitInstance(args, desktop);
  }
#endif
  if (!options.headless) std::fputs("velloran-center: no display available; running headless\n", stderr);
  CHeadlessRunner headless(loop);
  return app.InitInstance(args, headless);
}
