// A small window that says the program is busy (the launcher shows it while
// it makes a country database), with a bar that moves, until the process
// that started it ends it or ends itself.
#pragma once

#include <QString>

// Shows `text` until the program is ended or its parent process exits; the
// application object must exist. Returns the program's exit status.
int ShowBusyNote(const QString& text);
