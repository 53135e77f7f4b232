/*
 * Prints a pipe-separated table. Each column is as wide as its widest header or cell, and the
 * header, a dashed rule and every row are padded to those widths.
 */
#include "common/TextTable.h"

#include <algorithm>

namespace bench {

namespace {
void printRow(std::FILE* out, const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
  for (size_t i = 0; i < widths.size(); ++i) {
    // Rows shorter than the headers get empty cells. Cells past the header count are neither
    // measured nor printed.
    const std::string cell = i < cells.size() ? cells[i] : "";
    // First column left-aligned (labels), the rest right-aligned (figures).
    if (i == 0) std::fprintf(out, "| %-*s ", static_cast<int>(widths[i]), cell.c_str());
    else std::fprintf(out, "| %*s ", static_cast<int>(widths[i]), cell.c_str());
  }
  std::fprintf(out, "|\n");
}
}  // namespace

void TextTable::print(std::FILE* out) const {
  std::vector<size_t> widths(headers_.size());
  for (size_t i = 0; i < headers_.size(); ++i) widths[i] = headers_[i].size();
  for (const auto& row : rows_) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  printRow(out, headers_, widths);
  // Each dash run is width + 2 so that it also covers the space on each side of a cell.
  for (size_t i = 0; i < widths.size(); ++i) std::fprintf(out, "|%s", std::string(widths[i] + 2, '-').c_str());
  std::fprintf(out, "|\n");
  for (const auto& row : rows_) printRow(out, row, widths);
  std::fflush(out);
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace bench
