#pragma once
// Icon 128: the program's icon for the window, the tray and the About box.
#include <QIcon>

QIcon programIcon();
