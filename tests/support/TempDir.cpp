/*
 * Makes a unique directory under /tmp for one test and removes it with its contents on
 * destruction, plus whole-file read and write helpers.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir() {
  char pattern[] = "/tmp/velloran-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  // If mkdtemp fails the path falls back to /tmp itself, which the destructor then leaves in
  // place.
  path_ = made ? made : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // A file that cannot be opened reads as an empty string.
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}
