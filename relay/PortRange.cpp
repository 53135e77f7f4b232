#include "relay/PortRange.h"

#include <string>

#include "core/ProgramDirectory.h"
#include "platform/AsyncSocket.h"
#include "platform/Profile.h"

void CPortRange::load() {
  std::string path = settingsFilePath();
  minPort = static_cast<int>(GetPrivateProfileIntW("SYSTEM", "MINPORT", minPort, path));
  maxPort = static_cast<int>(GetPrivateProfileIntW("SYSTEM", "MAXPORT", maxPort, path));
  enabled = static_cast<int>(GetPrivateProfileIntW("SYSTEM", "PORTRENGEENABLE", enabled, path));
}

void CPortRange::save() const {
  std::string path = settingsFilePath();
  WritePrivateProfileStringW("SYSTEM", "MINPORT", std::to_string(minPort), path);
  WritePrivateProfileStringW("SYSTEM", "MAXPORT", std::to_string(maxPort), path);
  WritePrivateProfileStringW("SYSTEM", "PORTRENGEENABLE", std::to_string(enabled), path);
}

namespace {
constexpr long long kPortCount = 65536;
}

void CPortRange::createSocket(CAsyncSocket* stream) {
  if (!stream) return;
  if (enabled == 0) {
    stream->Create(0);
    return;
  }
  long long attempts = static_cast<long long>(maxPort) - minPort + 1;
  // A range read from a hand-edited file may be huge; no more attempts than there are ports.
  if (attempts > kPortCount) attempts = kPortCount;
  for (long long attempt = 0; attempt < attempts; ++attempt) {
    // A port outside 1..65535 (possible through the settings file) cannot be bound.
    bool created = nextPort > 0 && nextPort <= 65535 && stream->Create(static_cast<unsigned>(nextPort));
    nextPort = nextPort >= maxPort ? minPort : nextPort + 1;
    if (created) return;
  }
}
