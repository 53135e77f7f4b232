#include "ui/ProgramIcon.h"

// The resources live in a static library: nothing else would pull their registration in.
static void registerResources() { Q_INIT_RESOURCE(resources); }

QIcon programIcon() {
  static bool registered = false;
  if (!registered) {
    registerResources();
    registered = true;
  }
  return QIcon(QStringLiteral(":/icon128.png"));
}
