#pragma once
// What the tool knows of every name its churning nodes register: when each was surely in the
// directory and with which services, and when surely gone. A SERVICE_LIST_REPLY is checked against it;
// a name whose state changed while the request was on its way is not judged.
#include <map>
#include <string>
#include <vector>

#include "control/Packet.h"

namespace soak {

class Checks;

using Services = std::vector<std::u16string>;

class NameBook {
 public:
  /// A first registration under name was sent, or the node holding it asked for another name.
  void registering(const std::u16string& name, double now);
  /// Its reply came with result 1.
  void registered(const std::u16string& name, const Services& services, double now);
  void updating(const std::u16string& name, const Services& services, double now);
  void updated(const std::u16string& name, double now);
  /// The name's node left (or took another name): from graceSeconds after now it must be gone.
  void gone(const std::u16string& name, double now, double graceSeconds);

  /// Checks one SERVICE_LIST_REPLY, requested at requestedAt, received at repliedAt.
  void check(const PacketBytes& reply, double requestedAt, double repliedAt, Checks& checks) const;

 private:
  struct Version {
    double sentAt;
    double ackedAt;  ///< +inf until the reply came
    Services services;
  };
  struct Name {
    enum State { pending, present, absent } state = pending;
    double since = 0;  ///< when the state began to hold surely
    std::vector<Version> versions;
    std::vector<std::pair<double, std::string>> history;  ///< the last few changes, for the report
  };

  static void note(Name& name, double now, const std::string& what);

  std::string timing(const Name& name, double requestedAt, double repliedAt) const;
  std::vector<Services> candidates(const Name& name, double requestedAt, double repliedAt) const;

  std::map<std::u16string, Name> names_;
};

}  // namespace soak
