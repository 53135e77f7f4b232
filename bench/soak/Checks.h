#pragma once
// What the soak run did and every check it failed, by kind; the first few failures of each kind keep
// their detail for the report.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace soak {

class Checks {
 public:
  explicit Checks(double startedAt) : startedAt_(startedAt) {}

  /// A failed check: kind names it in the report, detail says what was seen.
  void fail(const std::string& kind, const std::string& detail);
  void count(const std::string& action, long long amount = 1) { done_[action] += amount; }
  /// A duration worth reporting (count, mean and worst are kept).
  void timed(const std::string& what, double seconds);
  long long done(const std::string& action) const;
  long long failures() const { return failures_; }

  void printDone(std::FILE* out) const;
  void printFailures(std::FILE* out) const;

 private:
  struct Timing {
    long long count = 0;
    double total = 0;
    double worst = 0;
  };
  struct Kind {
    long long count = 0;
    std::vector<std::string> samples;
  };

  double startedAt_;
  long long failures_ = 0;
  std::map<std::string, long long> done_;
  std::map<std::string, Timing> timings_;
  std::map<std::string, Kind> failed_;
};

}  // namespace soak
