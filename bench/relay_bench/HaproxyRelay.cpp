/*
 * Runs haproxy as a TCP relay. ensureInstalled makes sure the binary is on PATH. start picks one
 * free loopback port per backend and writes a tcp-mode config that maps frontend i to backend port
 * i into a temporary directory. It then launches haproxy pinned to a CPU and waits until every
 * frontend listens. config reads frontends_, which start fills first, so config is only meaningful
 * from start.
 */
#include "relay_bench/HaproxyRelay.h"

#include <cstdio>
#include <cstdlib>

#include "common/ListeningPorts.h"
#include "support/TestNode.h"

namespace bench {

bool HaproxyRelay::ensureInstalled(std::string& error) {
  // command -v exits with 0 when haproxy is found on PATH.
  if (std::system("command -v haproxy >/dev/null 2>&1") == 0) return true;
  std::fprintf(stderr, "relay_bench: haproxy is missing; installing it with apt-get\n");
  int status = std::system(
      "apt-get install -y haproxy >/dev/null 2>&1 || (apt-get update >/dev/null && apt-get install -y haproxy >/dev/null)");
  // PATH is checked again, because a zero exit from apt-get alone is not taken as proof that
  // haproxy is usable.
  if (status == 0 && std::system("command -v haproxy >/dev/null 2>&1") == 0) return true;
  error = "haproxy is not installed and apt-get install -y haproxy failed";
  return false;
}

std::string HaproxyRelay::config(const std::vector<std::uint16_t>& backendPorts) const {
  std::string text =
      "global\n"
      "  nbthread 1\n"
      "  tune.bufsize 131072\n"
      "  maxconn 4096\n"
      "defaults\n"
      "  mode tcp\n"
      "  timeout connect 5s\n"
      "  timeout client 300s\n"
      "  timeout server 300s\n";
  for (std::size_t i = 0; i < backendPorts.size(); ++i) {
    std::string n = std::to_string(i);
    text += "frontend pair" + n + "\n  bind 127.0.0.1:" + std::to_string(frontends_[i]) + "\n  default_backend pair" +
            n + "\nbackend pair" + n + "\n  server tool" + n + " 127.0.0.1:" + std::to_string(backendPorts[i]) + "\n";
  }
  return text;
}

bool HaproxyRelay::start(const std::vector<std::uint16_t>& backendPorts, int cpu, std::string& error) {
  frontends_.clear();
  // frontends_ must have one port per backend before config indexes frontends_[i].
  for (std::size_t i = 0; i < backendPorts.size(); ++i) frontends_.push_back(freeLoopbackPort());
  std::string configPath = dir_.file("haproxy.cfg");
  writeFile(configPath, config(backendPorts));
  // -db: stay in the foreground as one process, so its CPU time is the relay's.
  if (!process_.start({"haproxy", "-db", "-f", configPath}, cpu, dir_.file("haproxy.out"))) {
    error = "cannot start haproxy";
    return false;
  }
  constexpr double kStartSeconds = 10;
  for (std::uint16_t port : frontends_) {
    if (waitListening(port, kStartSeconds)) continue;
    // The half-started haproxy is stopped, and its captured output goes into the error to show why
    // it never listened.
    process_.stop();
    error = "haproxy did not listen on port " + std::to_string(port) + "; its output: " + readFile(dir_.file("haproxy.out"));
    return false;
  }
  return true;
}

}  // namespace bench
