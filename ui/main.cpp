// Program entry: the application object, its title, the window, the loop.
#include <xcb/xcb.h>

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Unit1.h"
#include "busy_note.h"
#include "ui/forms/forms.h"
#include "version.h"

namespace {

// Without a display Qt would abort with a core dump; say so in one line instead.
bool HasDisplay()
{
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("QT_QPA_PLATFORM") != nullptr;
}

// The program's names, version and icon, for the desktop and its dialogs.
void SetProgramIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral(TERRAVOX_PRODUCT_NAME));
    QCoreApplication::setOrganizationName(QStringLiteral(TERRAVOX_COMPANY_NAME));
    QCoreApplication::setOrganizationDomain(QStringLiteral(TERRAVOX_MAKER_ADDRESS));
    QCoreApplication::setApplicationVersion(QStringLiteral(TERRAVOX_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(TERRAVOX_DESKTOP_ID));
    QIcon icon;
    for (const int size : {16, 32, 48, 128}) {
        icon.addFile(QStringLiteral(":/icons/terravox-%1.png").arg(size), QSize(size, size));
    }
    QGuiApplication::setWindowIcon(icon);
}

// Qt aborts with a core dump when the X server it would use does not answer.
// Returns false, after saying so in one line, in that case.
bool XServerAnswersIfUsed()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool usesX = (platform == nullptr || *platform == '\0' || std::strncmp(platform, "xcb", 3) == 0) &&
                       std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("DISPLAY") != nullptr;
    if (!usesX) {
        return true;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!answers) {
        std::fprintf(stderr, "%s cannot open the display %s: no X server answers there.\n",
                     TERRAVOX_PRODUCT_NAME, std::getenv("DISPLAY"));
    }
    return answers;
}

// --help and --version, answered anywhere, display or not. True when one was
// asked for and answered.
bool AnsweredHelpOrVersion(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("terravox-locator %s\n", TERRAVOX_VERSION);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: terravox-locator\n"
                "Opens the %s window: type an IPv4 or IPv6 address, press Enter or Find, read its country.\n"
                "It reads data.dat (and data6.dat) from the working directory; terravox-locator-launch, "
                "which\n"
                "the desktop menu starts, prepares your database and opens the window on it.\n"
                "Options: -h, --help (this text), --version, --busy TEXT (show TEXT with a moving bar "
                "instead,\n"
                "until ended: the launcher's note while it makes a database). See also terravox-lookup(1), "
                "terravox-make-data(1).\n",
                TERRAVOX_PRODUCT_NAME);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (AnsweredHelpOrVersion(argc, argv)) {
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                     TERRAVOX_PRODUCT_NAME);
        return EXIT_FAILURE;
    }
    if (!XServerAnswersIfUsed()) {
        return EXIT_FAILURE;
    }
    const bool busy = argc == 3 && std::strcmp(argv[1], "--busy") == 0;
    int qtArgc = argc > 0 ? 1 : 0;  // the window takes no arguments
    QApplication qt(qtArgc, argv);
    if (busy) {
        SetProgramIdentity();
        return ShowBusyNote(QString::fromLocal8Bit(argv[2]));
    }
    TApplication application;
    try {
        SetProgramIdentity();
        Application->Title = QStringLiteral("Breezon Terravox - " TERRAVOX_MAKER_ADDRESS);
        Application->CreateForm(&Form1);
        return Application->Run();
    } catch (...) {
        Application->HandleException();
    }
    return EXIT_FAILURE;
}
