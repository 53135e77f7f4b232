#include "common/CenterProcess.h"

#include "common/ListeningPorts.h"
#include "support/TestNode.h"

namespace bench {

namespace {
std::string settingsText(std::uint16_t nodePort) {
  // Session ports chosen by the system; relay connections must come from the node's address, which
  // holds here since every connection comes from 127.0.0.1.
  return "[SYSTEM]\nLISTENPORT=" + std::to_string(nodePort) +
         "\nMINPORT=40000\nMAXPORT=40999\nPORTRENGEENABLE=0\nRELAYPEERCHECK=1\n";
}
}  // namespace

bool CenterProcess::start(const std::string& binary, int cpu, std::string& error) {
  nodePort_ = freeLoopbackPort();
  std::string settings = dir_.file("VelloranCenter.ini");
  writeFile(settings, settingsText(nodePort_));
  if (!process_.start({binary, "--headless", "--settings", settings}, cpu, dir_.file("center.out"))) {
    error = "cannot start " + binary;
    return false;
  }
  constexpr double kStartSeconds = 10;
  if (!waitListening(nodePort_, kStartSeconds)) {
    bool alive = process_.running();
    process_.stop();
    error = std::string("the center ") + (alive ? "did not listen on port " : "exited before listening on port ") +
            std::to_string(nodePort_) + "; its output: " + output();
    return false;
  }
  return true;
}

std::string CenterProcess::output() const { return readFile(dir_.file("center.out")); }

}  // namespace bench
