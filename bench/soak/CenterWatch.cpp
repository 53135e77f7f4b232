/*
 * Samples the center's resident memory and descriptor count once per period, using the reactor's
 * timer. Each sample re-arms the timer until the process is found gone. print() thins the samples
 * to roughly the requested number of rows, always keeps the last one, and closes with a line on
 * the first, peak and last memory.
 */
#include "soak/CenterWatch.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "common/ProcStat.h"
#include "common/Stopwatch.h"
#include "common/TextTable.h"

namespace soak {

int openDescriptors(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

CenterWatch::CenterWatch(Reactor& reactor, pid_t pid, double startedAt, double periodSeconds)
    : reactor_(reactor), pid_(pid), startedAt_(startedAt), period_(periodSeconds) {
  // The first sample is taken one period after construction.
  schedule();
}

CenterWatch::~CenterWatch() {
  if (timer_ != 0) reactor_.cancel(timer_);
}

void CenterWatch::schedule() {
  timer_ = reactor_.after(period_, [this] {
    // The token is cleared before the callback does any work, so the destructor never cancels a
    // timer that has already fired.
    timer_ = 0;
    sampleNow();
    if (alive_) schedule();
  });
}

void CenterWatch::sampleNow() {
  bench::ResidentMemory memory = bench::readResidentMemory(pid_);
  int descriptors = openDescriptors(pid_);
  // The center is our child: once it exits it stays a zombie with no memory and no descriptors.
  alive_ = kill(pid_, 0) == 0 && memory.rssKb > 0;
  if (!alive_) return;
  samples_.push_back(Sample{bench::nowSeconds() - startedAt_, memory.rssKb, descriptors});
}

void CenterWatch::print(std::FILE* out, int rows) const {
  if (samples_.empty()) return;
  bench::TextTable table({"t s", "VmRSS MiB", "descriptors"});
  // Example: 95 samples and rows 20 give step 4. That prints indices 0, 4, ..., 92, then 94 as the
  // last, because 94 % 4 is not 0.
  std::size_t step = std::max<std::size_t>(1, samples_.size() / static_cast<std::size_t>(rows));
  for (std::size_t i = 0; i < samples_.size(); i += step) {
    const Sample& s = samples_[i];
    table.addRow({bench::fixed(s.at, 0), bench::fixed(s.rssKb / 1024.0, 1), std::to_string(s.descriptors)});
  }
  const Sample& last = samples_.back();
  if ((samples_.size() - 1) % step != 0) {
    table.addRow({bench::fixed(last.at, 0), bench::fixed(last.rssKb / 1024.0, 1), std::to_string(last.descriptors)});
  }
  table.print(out);
  auto peak = std::max_element(samples_.begin(), samples_.end(),
                               [](const Sample& a, const Sample& b) { return a.rssKb < b.rssKb; });
  std::fprintf(out, "VmRSS first %.1f MiB, peak %.1f MiB at %.0f s, last %.1f MiB\n", samples_.front().rssKb / 1024.0,
               peak->rssKb / 1024.0, peak->at, last.rssKb / 1024.0);
}

}  // namespace soak
