/*
 * Runs the center binary as a child whose standard output and error go to non-blocking pipes,
 * which drain appends to output and errors. waitForOutput and waitExit loop on drain in 20 ms
 * polls against a steady-clock deadline. When waitExit reaps the child it sets pid_ to -1, so the
 * destructor neither kills nor waits again, and it reads what is left in the pipes. The destructor
 * kills and reaps any child still known.
 */
#include "support/CenterProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

CenterProcess::CenterProcess(const std::vector<std::string>& args) {
  int out[2], err[2];
  // When a pipe cannot be made, no child is started and pid_ stays -1, so signal and the
  // destructor skip it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // In the child the write ends become stdout and stderr. O_CLOEXEC closes the original pipe
    // descriptors at execv, while the dup2 copies stay open.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The test blocks no signals the child needs; start it with a clean mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    // Exit code 127 tells the parent that execv failed.
    _exit(127);
  }
  // The parent closes its write ends, so the reads see end of file once the child and its copies
  // are gone.
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  fcntl(outFd_, F_SETFL, O_NONBLOCK);
  fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

CenterProcess::~CenterProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void CenterProcess::drain(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // poll only waits up to timeoutMs for either pipe. Each read loop then empties its pipe until
  // read returns 0 or fails with EAGAIN.
  poll(fds, 2, timeoutMs);
  char buffer[4096];
  ssize_t n;
  while ((n = read(outFd_, buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  while ((n = read(errFd_, buffer, sizeof buffer)) > 0) errors.append(buffer, static_cast<size_t>(n));
}

bool CenterProcess::waitForOutput(const std::string& text, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (output.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) drain(20);
  return output.find(text) != std::string::npos;
}

void CenterProcess::signal(int number) {
  if (pid_ > 0) kill(pid_, number);
}

int CenterProcess::waitExit(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      drain(0);
      // A normal exit gives its status and a death by signal gives 128 plus the signal number, for
      // example SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    drain(20);
  }
  // On timeout pid_ stays set, so the child runs on until the destructor kills and reaps it.
  return -1;
}
