/*
 * Finds the executable's folder through the /proc/self/exe link and builds the settings path from
 * programDirectory unless an override is set.
 */
#include "core/ProgramDirectory.h"

#include <unistd.h>

#include <climits>

std::string programDirectory;
std::string settingsPathOverride;

std::string executableDirectory() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string();
  // readlink adds no terminator, so the returned length bounds the string.
  std::string executable(path, static_cast<size_t>(length));
  size_t slash = executable.rfind('/');
  if (slash == std::string::npos) return std::string();
  return executable.substr(0, slash);
}

std::string settingsFilePath() {
  if (!settingsPathOverride.empty()) return settingsPathOverride;
  return programDirectory + "/VelloranCenter.ini";
}
