#include "common/ProcStat.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

ResidentMemory readResidentMemory(pid_t pid) {
  ResidentMemory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) memory.rssKb = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) memory.hwmKb = std::stol(line.substr(6));
  }
  return memory;
}

double readCpuSeconds(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after its closing parenthesis start at field 3.
  size_t close = content.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(content.substr(close + 1));
  std::vector<std::string> tokens;
  for (std::string token; fields >> token && tokens.size() < 13;) tokens.push_back(token);
  if (tokens.size() < 13) return -1;
  double ticks = std::stod(tokens[11]) + std::stod(tokens[12]);  // utime (14) and stime (15)
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double systemBusySeconds() {
  std::ifstream statFile("/proc/stat");
  std::string label;
  statFile >> label;  // "cpu": the sum over all CPUs
  // user, nice and system only: interrupt time is the tools' own traffic too, and is not charged to
  // any process.
  double user = 0, nice = 0, system = 0;
  statFile >> user >> nice >> system;
  return (user + nice + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long readListenOverflows() {
  // Two "TcpExt:" lines: field names, then their values in the same order.
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  while (std::getline(netstat, names) && names.rfind("TcpExt:", 0) != 0) {
  }
  std::getline(netstat, values);
  std::istringstream nameFields(names), valueFields(values);
  for (std::string name, value; nameFields >> name && valueFields >> value;) {
    if (name == "ListenOverflows") return std::stol(value);
  }
  return -1;
}

}  // namespace bench
