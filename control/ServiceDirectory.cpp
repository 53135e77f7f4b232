/*
 * Keeps the center's list of service entries grouped by node. Each update first erases a node's
 * old entries, and those under its former name, then appends the new ones at the end, so one
 * node's entries stay adjacent. Every change ends in announce, which asks the node manager to
 * broadcast and then calls each listener.
 */
#include "control/ServiceDirectory.h"

#include <algorithm>

#include "control/ClientNodeManager.h"
#include "core/Singletons.h"

void CServiceDirectory::setNodeServices(const std::u16string& nodeName, const std::vector<ServiceEntry>& services,
                                        const std::u16string& formerName) {
  eraseNode(nodeName);
  // Skipped when formerName equals nodeName, because that node's entries were already erased just
  // above.
  if (!formerName.empty() && formerName != nodeName) eraseNode(formerName);
  entries_.insert(entries_.end(), services.begin(), services.end());
  announce();
}

void CServiceDirectory::removeNodeServices(const std::u16string& nodeName) {
  if (entries_.empty()) return;
  // announce runs only when eraseNode reports at least one removed entry, so an unknown name
  // leaves the nodes and listeners undisturbed.
  if (eraseNode(nodeName) > 0) announce();
}

void CServiceDirectory::clearServices() {
  entries_.clear();
  announce();
}

void CServiceDirectory::removeListener(CServiceUIListener* listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

size_t CServiceDirectory::eraseNode(const std::u16string& nodeName) {
  size_t before = entries_.size();
  std::erase_if(entries_, [&](const ServiceEntry& entry) { return entry.nodeName == nodeName; });
  return before - entries_.size();
}

void CServiceDirectory::announce() {
  getClientNodeManager()->broadcastChangeService();
  // A listener may remove itself while being told; walk a copy.
  std::vector<CServiceUIListener*> listeners = listeners_;
  for (CServiceUIListener* listener : listeners) listener->notifyServiceChanged();
}
