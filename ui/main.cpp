// Program entry: the application object, its title, the window, the loop.
#include <xcb/xcb.h>

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Unit1.h"
#include "forms.h"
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

}  // namespace

int main(int argc, char* argv[])
{
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                     TERRAVOX_PRODUCT_NAME);
        return EXIT_FAILURE;
    }
    if (!XServerAnswersIfUsed()) {
        return EXIT_FAILURE;
    }
    int qtArgc = argc > 0 ? 1 : 0;  // the program takes no arguments
    QApplication qt(qtArgc, argv);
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
