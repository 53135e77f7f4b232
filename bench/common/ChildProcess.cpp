/*
 * Forks a child that redirects its output to a file, is optionally pinned to a CPU and then execs
 * the program. The parent tracks the child by pid: running() polls with a non-blocking waitpid and
 * stores the exit status once the child has ended, and stop() goes from SIGTERM to SIGKILL. pid_
 * is -1 whenever no child is owned, and start() requires that.
 */
#include "common/ChildProcess.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace bench {

namespace {
[[noreturn]] void execChild(const std::vector<std::string>& args, int cpu, const std::string& outputPath) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed or killed tool takes its relay with it
  if (cpu >= 0) pinToCpu(0, cpu);
  // If the file cannot be opened, the child keeps the tool's own stdout and stderr.
  int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out >= 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Reached only if execvp fails. _exit skips atexit handlers and does not flush the stdio buffers
  // copied from the parent by fork.
  execvp(argv[0], argv.data());
  _exit(127);
}
}  // namespace

bool pinToCpu(pid_t pid, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(pid, sizeof set, &set) == 0;
}

bool ChildProcess::start(const std::vector<std::string>& args, int cpu, const std::string& outputPath) {
  if (pid_ > 0 || args.empty()) return false;
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) execChild(args, cpu, outputPath);
  pid_ = child;
  exitStatus_ = -1;
  return true;
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // 0 means still running. Otherwise the child has been reaped here, so pid_ is cleared to stop
  // later calls from waiting on it again.
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

int ChildProcess::stop() {
  if (!running()) return exitStatus_;
  kill(pid_, SIGTERM);
  // 500 polls of 10 ms: about 5 s.
  for (int waited = 0; waited < 500; ++waited) {
    if (!running()) return exitStatus_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  // Reaps the killed child so it does not stay a zombie.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return -1;
}

}  // namespace bench
