/*
 * Scans the kernel's IPv4 TCP socket table for a socket in LISTEN state on the port, and repeats
 * that scan until a deadline.
 */
#include "common/ListeningPorts.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/Stopwatch.h"

namespace bench {

bool isListening(std::uint16_t port) {
  constexpr const char* kListenState = "0A";
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    size_t colon = local.find(':');
    if (colon == std::string::npos || state != kListenState) continue;
    // The local address field is hex "ADDR:PORT", so "0100007F:1F90" is port 8080. Any local
    // address matches, and only /proc/net/tcp is read, so listeners in tcp6 are not seen.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
  }
  return false;
}

bool waitListening(std::uint16_t port, double timeoutSeconds) {
  Deadline deadline(timeoutSeconds);
  while (!isListening(port)) {
    if (deadline.expired()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace bench
