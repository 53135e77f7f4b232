#pragma once
// Where the program lives and where its settings file is.
#include <string>

/// The folder of the running executable, without a trailing slash; set once at start-up.
extern std::string programDirectory;

/// Set by --settings: the whole settings file path. Empty: the file beside the program.
extern std::string settingsPathOverride;

/// The folder of the running executable as the system reports it (/proc/self/exe), so a program
/// started by a bare name still finds its own folder. Empty if the system cannot tell.
std::string executableDirectory();

/// The settings file: the override, or programDirectory + "/VelloranCenter.ini".
std::string settingsFilePath();
