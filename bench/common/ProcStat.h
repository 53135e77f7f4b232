#pragma once
// What /proc says about another process: resident memory and CPU time used.
#include <sys/types.h>

namespace bench {

struct ResidentMemory {
  long rssKb = -1;  ///< VmRSS
  long hwmKb = -1;  ///< VmHWM, the peak of VmRSS
};

ResidentMemory readResidentMemory(pid_t pid);
/// utime + stime of the process in seconds; -1 if it cannot be read.
double readCpuSeconds(pid_t pid);
/// CPU seconds this process (all threads) has used.
double ownCpuSeconds();
/// CPU seconds every process of the system together has used in user and system mode (all CPUs).
double systemBusySeconds();
/// The system's count of connections dropped because a listen queue was full (TcpExt ListenOverflows).
long readListenOverflows();

}  // namespace bench
