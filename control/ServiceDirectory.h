#pragma once
// The center's one list of (node name, service name) pairs. A node's entries stay adjacent and in the
// order it sent them; every change is announced to the connected nodes and to the listeners.
#include <string>
#include <vector>

struct ServiceEntry {
  std::u16string nodeName;
  std::u16string serviceName;
};

class CServiceUIListener {
 public:
  virtual ~CServiceUIListener() = default;
  virtual void notifyServiceChanged() {}
};

class CServiceDirectory {
 public:
  /// Replaces the node's entries (and those of formerName, when the node was known under another name)
  /// by services, appended at the end; always announces, once.
  void setNodeServices(const std::u16string& nodeName, const std::vector<ServiceEntry>& services,
                       const std::u16string& formerName = std::u16string());
  /// Removes the node's entries; announces only if any went.
  void removeNodeServices(const std::u16string& nodeName);
  /// Removes every entry; always announces.
  void clearServices();

  void addListener(CServiceUIListener* listener) { listeners_.push_back(listener); }
  void removeListener(CServiceUIListener* listener);

  const std::vector<ServiceEntry>& entries() const { return entries_; }

 private:
  /// Removes the entries of nodeName, walking backwards; returns how many went.
  size_t eraseNode(const std::u16string& nodeName);
  void announce();

  std::vector<ServiceEntry> entries_;
  std::vector<CServiceUIListener*> listeners_;
};
