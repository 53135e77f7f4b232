#pragma once
// The maker's home page, opened by the two links. Its address is the text of key HOMEPAGE in section
// SYSTEM of the settings file; an empty address (the default) makes the links do nothing.
#include <string>

/// The address as the settings file holds it now.
std::string homePageAddress();
/// Opens the address with the desktop's URL handler; the result is ignored.
void openHomePage();
