// velloran-center: the command line, then the windowed or the headless center.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/HeadlessRunner.h"
#include "core/ProgramDirectory.h"
#include "core/VelloranServerApp.h"
#include "platform/DescriptorLimit.h"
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

/// Whether a unix socket at path accepts a connection.
bool socketAnswers(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answered;
}

/// A display that can really be reached: the toolkit aborts the program when it cannot open the one
/// it is given, and the center must then run headless instead.
[[maybe_unused]] bool displayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;  // a window system chosen by name (offscreen, vnc, ...)
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (wayland && *wayland && runtime && socketAnswers(std::string(runtime) + "/" + wayland)) return true;
  const char* x11 = std::getenv("DISPLAY");
  if (!x11 || !*x11) return false;
  std::string display = x11;
  if (display[0] != ':') return true;  // a remote display: let the toolkit try it
  std::string number = display.substr(1, display.find('.') - 1);
  return socketAnswers("/tmp/.X11-unix/X" + number);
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
