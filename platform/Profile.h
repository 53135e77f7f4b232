#pragma once
// INI profile functions with the platform's reading rules: one key of one section per call.
#include <string>

/// Reads key in section of the INI file at path as an unsigned integer.
/// A missing file, section or key, or an empty value, gives defaultValue. Otherwise the value text
/// is read like the platform's integer reader: leading blanks skipped, an optional sign, an optional
/// base prefix (0x, 0o, 0b), digits up to the first character that is not one; no digits gives 0;
/// a negative number wraps to its unsigned 32-bit form. Section and key names match case-insensitively.
unsigned GetPrivateProfileIntW(const std::string& section, const std::string& key, int defaultValue,
                               const std::string& path);

/// Reads key in section of the INI file at path as text, found by the same rules as the integer reader.
/// A missing file, section or key gives defaultValue; a key that is there gives its value with blanks
/// trimmed and one pair of matching quotes removed, which may be empty.
std::string GetPrivateProfileStringW(const std::string& section, const std::string& key,
                                     const std::string& defaultValue, const std::string& path);

/// Writes key=value into section of the INI file at path, keeping every other section, key, comment
/// and line as it was; a missing section is appended, a missing key is added at the end of its section.
/// The file is replaced atomically (temporary file beside it, then rename). Returns false on failure.
bool WritePrivateProfileStringW(const std::string& section, const std::string& key, const std::string& value,
                                const std::string& path);
