/*
 * Keeps, for each node name, its expected presence and a short list of service versions, and
 * judges each SERVICE_LIST_REPLY against them. Nodes report their steps (registering, registered,
 * updating, updated, gone) with times. For each present node, check() then accepts any version
 * that could be visible, given when the request was sent and when the reply arrived. It skips
 * names whose state changed after the request. A short history of steps goes into each failure
 * text.
 */
#include "soak/NameBook.h"

#include <limits>

#include "common/TextTable.h"
#include "soak/Checks.h"
#include "platform/Trace.h"

namespace soak {

namespace {

// This marks an update that is not yet acknowledged, since every real time compares below it.
constexpr double kNever = std::numeric_limits<double>::infinity();
constexpr std::size_t kVersionsKept = 8;
constexpr std::size_t kHistoryKept = 6;

std::string text(const Services& services) {
  std::string out = "[";
  for (const std::u16string& service : services) {
    if (out.size() > 1) out += ',';
    out += toUtf8(service);
  }
  out += ']';
  return out;
}

/// The reply's entries grouped by node, in order; false if a node's entries are not adjacent.
bool groupEntries(const PacketBytes& reply, std::map<std::u16string, Services>& byNode) {
  std::uint32_t length = static_cast<std::uint32_t>(reply.size());
  std::uint32_t count = packet::bodyU32(reply.data(), length, 0);
  std::u16string previous;
  bool adjacent = true;
  for (std::uint32_t i = 0; i < count && i < packet::listReply::kMaxEntries; ++i) {
    std::size_t entry = 4 + packet::listReply::kEntrySize * i;
    std::u16string node = packet::bodyName(reply.data(), length, entry);
    // A name already seen, but not in the entry just before, means its entries were split.
    if (node != previous && byNode.count(node)) adjacent = false;
    byNode[node].push_back(packet::bodyName(reply.data(), length, entry + packet::kNameBytes));
    previous = node;
  }
  return adjacent;
}

}  // namespace

void NameBook::note(Name& name, double now, const std::string& what) {
  name.history.emplace_back(now, what);
  // Only the last six steps are kept, and the oldest is dropped first.
  if (name.history.size() > kHistoryKept) name.history.erase(name.history.begin());
}

std::string NameBook::timing(const Name& name, double requestedAt, double repliedAt) const {
  auto ago = [&](double t) { return bench::fixed(repliedAt - t, 3); };
  std::string out = " (state since " + ago(name.since) + " s, requested " + ago(requestedAt) + " s before the reply; ";
  for (const auto& [at, what] : name.history) out += what + " " + ago(at) + " s before, ";
  return out + ")";
}

void NameBook::registering(const std::u16string& name, double now) {
  Name& entry = names_[name];
  note(entry, now, "registering");
  entry.state = Name::pending;
  entry.since = now;
  entry.versions.clear();
}

void NameBook::registered(const std::u16string& name, const Services& services, double now) {
  Name& entry = names_[name];
  note(entry, now, "registered " + text(services));
  entry.state = Name::present;
  entry.since = now;
  // Registration resets the versions to a single one, acknowledged at once.
  entry.versions = {Version{now, now, services}};
}

void NameBook::updating(const std::u16string& name, const Services& services, double now) {
  Name& entry = names_[name];
  note(entry, now, "updating " + text(services));
  entry.versions.push_back(Version{now, kNever, services});
  // At most eight versions are kept, and the oldest is dropped first.
  if (entry.versions.size() > kVersionsKept) entry.versions.erase(entry.versions.begin());
}

void NameBook::updated(const std::u16string& name, double now) {
  Name& entry = names_[name];
  note(entry, now, "updated");
  for (Version& version : entry.versions) {
    // Acknowledgements match updates in the order they were sent, so the oldest unacknowledged
    // version takes this one.
    if (version.ackedAt == kNever) {
      version.ackedAt = now;
      break;
    }
  }
}

void NameBook::gone(const std::u16string& name, double now, double graceSeconds) {
  Name& entry = names_[name];
  note(entry, now, "gone");
  entry.state = Name::absent;
  // since is pushed past the grace period, so check() skips this name for requests sent before
  // then.
  entry.since = now + graceSeconds;
  entry.versions.clear();
}

std::vector<Services> NameBook::candidates(const Name& name, double requestedAt, double repliedAt) const {
  // The last version acknowledged before the request, and every later one sent before the reply.
  std::size_t first = 0;
  for (std::size_t i = 0; i < name.versions.size(); ++i) {
    // Example: versions acknowledged at 1 and 4, plus one sent at 6 and never acknowledged. A
    // request at 5 and a reply at 7 give first=1, so the candidates are the version acknowledged
    // at 4 and the one sent at 6.
    if (name.versions[i].ackedAt <= requestedAt) first = i;
  }
  std::vector<Services> out;
  for (std::size_t i = first; i < name.versions.size(); ++i) {
    if (i == first || name.versions[i].sentAt < repliedAt) out.push_back(name.versions[i].services);
  }
  return out;
}

void NameBook::check(const PacketBytes& reply, double requestedAt, double repliedAt, Checks& checks) const {
  // A reply holding kMaxEntries or more is only counted, not judged.
  if (packet::bodyU32(reply.data(), static_cast<std::uint32_t>(reply.size()), 0) >= packet::listReply::kMaxEntries) {
    checks.count("SERVICE_LIST_REPLY too full to judge");
    return;
  }
  std::uint32_t count = packet::bodyU32(reply.data(), static_cast<std::uint32_t>(reply.size()), 0);
  std::map<std::u16string, Services> listed;
  if (!groupEntries(reply, listed)) checks.fail("directory order", "a node's entries are not adjacent");
  for (const auto& [node, services] : listed) {
    if (!names_.count(node)) checks.fail("unknown node in the directory", toUtf8(node));
  }
  for (const auto& [node, entry] : names_) {
    if (entry.since >= requestedAt) continue;  // changed while the request was on its way
    auto it = listed.find(node);
    if (entry.state == Name::absent && it != listed.end()) {
      checks.fail("node listed after it left",
                  toUtf8(node) + " " + text(it->second) + timing(entry, requestedAt, repliedAt));
    } else if (entry.state == Name::present) {
      // A present node missing from the list counts as listed with no services.
      Services seen = it == listed.end() ? Services{} : it->second;
      std::vector<Services> allowed = candidates(entry, requestedAt, repliedAt);
      bool matches = false;
      // The listing passes if it equals any candidate exactly, including the order of services.
      for (const Services& services : allowed) matches = matches || services == seen;
      if (!matches) {
        checks.fail("directory differs from the node's services",
                    toUtf8(node) + " listed " + text(seen) + ", last acknowledged " + text(allowed.front()) +
                        timing(entry, requestedAt, repliedAt) + ", " + std::to_string(count) + " entries");
      }
    }
  }
  checks.count("SERVICE_LIST_REPLY checked");
}

}  // namespace soak
