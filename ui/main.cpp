// Program entry: the application object, its title, the window, the loop.
#include "Unit1.h"
#include "forms.h"
#include "version.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display Qt would abort with a core dump; say so in one line instead.
bool HasDisplay()
{
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("QT_QPA_PLATFORM") != nullptr;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                     TERRAVOX_PRODUCT_NAME);
        return EXIT_FAILURE;
    }
    int qtArgc = argc > 0 ? 1 : 0;  // the program takes no arguments
    QApplication qt(qtArgc, argv);
    TApplication application;
    try {
        Application->Initialize();
        Application->Title = QStringLiteral("Breezon Terravox - " TERRAVOX_MAKER_ADDRESS);
        Application->CreateForm(&Form1);
        return Application->Run();
    } catch (...) {
        Application->HandleException();
    }
    return EXIT_FAILURE;
}
