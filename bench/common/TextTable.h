#pragma once
// A plain-text table with aligned columns, for the reports of the load tools.
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

class TextTable {
 public:
  explicit TextTable(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  void addRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void print(std::FILE* out) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

/// value with the given number of decimals.
std::string fixed(double value, int decimals);

}  // namespace bench
