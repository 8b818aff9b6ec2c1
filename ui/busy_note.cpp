#include "busy_note.h"

#include <unistd.h>

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>

int ShowBusyNote(const QString& text)
{
    QProgressDialog note(text, QString(), 0, 0);  // no range: the bar moves without an end
    note.setWindowTitle(QApplication::applicationName());
    note.setCancelButton(nullptr);
    note.setMinimumDuration(0);
    note.setMinimumWidth(420);
    note.show();
    // The launcher ends the note when it is done; should it end first, the note goes with it.
    const pid_t parent = ::getppid();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [parent] {
        if (::getppid() != parent) {
            QApplication::quit();
        }
    });
    watch.start(200);
    return QApplication::exec();
}
