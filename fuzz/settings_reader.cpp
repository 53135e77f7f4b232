// Fuzz target: the settings reader and writer on arbitrary file bytes. Reading must never fail; a
// written key must read back as the written number; every other key must read as it did before.
//
// Input: a byte picking the section, a byte picking the key, four bytes of value, then the file.
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Profile.h"
#include "support/TempDir.h"

namespace {

const char* const kSections[] = {"SYSTEM", "system", "Other"};
const char* const kKeys[] = {"LISTENPORT", "MINPORT", "maxport", "PORTRENGEENABLE", "ONLINE"};
constexpr int kDefault = 12345;

std::string path;

struct Reading {
  unsigned number;
  std::string text;
  bool operator==(const Reading&) const = default;
};

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::vector<Reading> readAll() {
  std::vector<Reading> readings;
  for (const char* section : kSections) {
    for (const char* key : kKeys) {
      readings.push_back({GetPrivateProfileIntW(section, key, kDefault, path),
                          GetPrivateProfileStringW(section, key, "<missing>", path)});
    }
  }
  return readings;
}

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "settings_reader: %s\n", what);
  std::abort();
}

std::int32_t le32(const std::uint8_t* at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                   static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory: each input writes the file twice and the writer syncs it to disk.
  path = "/dev/shm/velloran-fuzz-settings-" + std::to_string(getpid()) + ".ini";
  std::atexit([] { unlink(path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  std::string section = kSections[data[0] % 3];
  std::string key = kKeys[data[1] % 5];
  std::int32_t value = le32(data + 2);
  writeFile(path, std::string(reinterpret_cast<const char*>(data + 6), size - 6));

  std::vector<Reading> before = readAll();
  check(WritePrivateProfileStringW(section, key, std::to_string(value), path), "the write succeeds");
  check(GetPrivateProfileIntW(section, key, kDefault, path) == static_cast<unsigned>(value),
        "the written number reads back");
  check(GetPrivateProfileStringW(section, key, "", path) == std::to_string(value), "the written text reads back");

  std::vector<Reading> after = readAll();
  std::size_t i = 0;
  for (const char* otherSection : kSections) {
    for (const char* otherKey : kKeys) {
      bool written = sameName(otherSection, section) && sameName(otherKey, key);
      check(written || before[i] == after[i], "every other key reads as before");
      ++i;
    }
  }
  return 0;
}
