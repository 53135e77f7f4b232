/*
 * Reads the shared clock and widens ASCII strings to UTF-16, one unit per character.
 */
#include "soak/Context.h"

#include "common/Stopwatch.h"

namespace soak {

double Context::now() const { return bench::nowSeconds(); }

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace soak
