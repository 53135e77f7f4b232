#pragma once
// Pictures of the windows for the documentation: the main window as it is, and the port settings
// dialog filled from the current settings. Written when the center is told to end and
// VELLORAN_SCREENSHOT_DIR names a folder.
#include <string>

class CVelloranServerDlg;

/// Writes main-window.png and port-settings.png into dir; false if a picture could not be written.
bool writeScreenshots(CVelloranServerDlg& mainWindow, const std::string& dir);
