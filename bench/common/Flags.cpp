/*
 * Splits argv into positional arguments and "--name" flags, whose value follows "=" or is the next
 * argument, and checks each name against the known list. The first error stops parsing and keeps
 * the values read before it. Lookups return the fallback when a flag is absent.
 */
#include "common/Flags.h"

#include <algorithm>
#include <cstdlib>

namespace bench {

Flags::Flags(int argc, char** argv, const std::vector<std::string>& known) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      positional_.push_back(arg);
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < argc) {
      // The next argument is taken as the value even if it starts with "--": "--nodes --timeout"
      // sets nodes to "--timeout".
      value = argv[++i];
    } else {
      error_ = "flag --" + name + " needs a value";
      return;
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      error_ = "unknown flag --" + name;
      return;
    }
    values_[name] = value;
  }
}

std::string Flags::text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

long long Flags::integer(const std::string& name, long long fallback) const {
  auto it = values_.find(name);
  // No end check: "12x" gives 12, and a non-number gives 0.
  return it == values_.end() ? fallback : std::strtoll(it->second.c_str(), nullptr, 10);
}

double Flags::real(const std::string& name, double fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
}

}  // namespace bench
