#pragma once
// Command-line flags of the load tools: "--name value" or "--name=value", plus positional arguments.
#include <map>
#include <string>
#include <vector>

namespace bench {

class Flags {
 public:
  /// known: the flag names the tool accepts (without "--"); anything else is an error.
  Flags(int argc, char** argv, const std::vector<std::string>& known);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::vector<std::string>& positional() const { return positional_; }

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::string text(const std::string& name, const std::string& fallback) const;
  long long integer(const std::string& name, long long fallback) const;
  double real(const std::string& name, double fallback) const;

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
  std::string error_;
};

}  // namespace bench
