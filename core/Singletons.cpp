/*
 * Holds the five process-wide objects in file-local unique_ptrs, each created on first use by its
 * accessor; createSingletons just calls every accessor in order. destroySingletons resets the
 * pointers directly, in a fixed order, and writes the port range's settings just before freeing
 * it.
 */
#include "core/Singletons.h"

#include <memory>

#include "control/ClientNodeManager.h"
#include "control/ServiceDirectory.h"
#include "core/MsgLogManager.h"
#include "relay/PortRange.h"
#include "relay/SessionManager.h"

namespace {
std::unique_ptr<CMsgLogManager> msgLogManager;
std::unique_ptr<CClientNodeManager> clientNodeManager;
std::unique_ptr<CServiceDirectory> serviceDirectory;
std::unique_ptr<CSessionManager> sessionManager;
std::unique_ptr<CPortRange> portRange;
}  // namespace

CMsgLogManager* getMsgLogManager() {
  if (!msgLogManager) msgLogManager = std::make_unique<CMsgLogManager>();
  return msgLogManager.get();
}

CClientNodeManager* getClientNodeManager() {
  if (!clientNodeManager) clientNodeManager = std::make_unique<CClientNodeManager>();
  return clientNodeManager.get();
}

CServiceDirectory* getServiceDirectory() {
  if (!serviceDirectory) serviceDirectory = std::make_unique<CServiceDirectory>();
  return serviceDirectory.get();
}

CSessionManager* getSessionManager() {
  if (!sessionManager) sessionManager = std::make_unique<CSessionManager>();
  return sessionManager.get();
}

CPortRange* getPortRange() {
  if (!portRange) {
    portRange = std::make_unique<CPortRange>();
    // The port range loads its settings before nextPort is set, so allocation starts at the loaded
    // minPort.
    portRange->load();
    portRange->nextPort = portRange->minPort;
  }
  return portRange.get();
}

void createSingletons() {
  getMsgLogManager();
  getClientNodeManager();
  getServiceDirectory();
  getSessionManager();
  getPortRange();
}

void destroySingletons() {
  // The pointers are reset directly, not through the accessors, so shutdown never recreates an
  // object it is tearing down.
  clientNodeManager.reset();
  serviceDirectory.reset();
  sessionManager.reset();
  msgLogManager.reset();
  // Saved only if it exists; calling getPortRange here would create and load a fresh one.
  if (portRange) portRange->save();
  portRange.reset();
}
