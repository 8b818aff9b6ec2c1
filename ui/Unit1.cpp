#include "Unit1.h"

#include <cstdio>
#include <filesystem>

#include "database/database.h"
#include "database/window_lookup.h"
#include "ui_Unit1.h"
#include "version.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* Owner) : TForm(Owner)
{
    Ui::TForm1 form;
    form.setupUi(this);
    IP = form.IP;
    Country = form.Country;
    lblCount = form.lblCount;
    Panel2 = form.Panel2;
    imgBottom = form.imgBottom;
    Label1 = form.Label1;
    Button2 = form.Button2;
    Panel1 = form.Panel1;
    Image1 = form.Image1;
    Label9 = form.Label9;
    Label2 = form.Label2;
    Label3 = form.Label3;
    Label4 = form.Label4;
    setWindowTitle(QStringLiteral("Terravox - " TERRAVOX_MAKER_ADDRESS));
    // The hints on the data's source and age show whether or not the window has the focus.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    Loaded();

    SetOnCreate(&TForm1::FormCreate);
    SetOnClick(Button2, &TForm1::Button2Click);
    SetOnChange(IP, &TForm1::IPChange);
}

void TForm1::FormCreate(QObject* /*Sender*/)
{
    const std::int32_t n = LoadDatabase("data.dat");
    if (n == 0) {
        std::error_code ignored;
        std::fprintf(stderr,
                     "%s: no database loaded from data.dat in %s; terravox-locator-launch prepares one and "
                     "opens the window there\n",
                     TERRAVOX_PRODUCT_NAME, std::filesystem::current_path(ignored).string().c_str());
        ShowMessage(QStringLiteral("Failed to load database"));
        Application->Terminate(EXIT_FAILURE);
    }
    lblCount->setText(QStringLiteral("Loaded %1%2").arg(n).arg(n == 1 ? " entrie." : " entries."));
    if (n != 0) {
        ShowDataNote(NoteOnDataFile("data.dat"));
    }
    // IPv6 ranges, when there are any beside the database. The window needs
    // only data.dat: a missing or unreadable data6.dat shows nothing, and IPv6
    // addresses then answer UNKOWN.
    if (const std::string note = n != 0 ? LoadWindowDatabase6("data6.dat") : std::string(); !note.empty()) {
        std::fprintf(stderr, "%s\n", note.c_str());
    }
}

void TForm1::Button2Click(QObject* /*Sender*/)
{
    Country->setText(QString());
    const QString address = IP->text();
    if (address.isEmpty()) {
        return;
    }
    Country->setText(QString::fromUtf8(LookupCountryOfAnyFamily(address.toUtf8().constData())));
}

// An answer stands only beside the address it answers.
void TForm1::IPChange(QObject* /*Sender*/)
{
    Country->setText(QString());
    SetHint(IP, IP->TextFits() ? QString() : IP->text());
}

// Where the data came from, on the answer and on the line that asks for
// fresh data, which turns to the warning colour when the data is too old.
void TForm1::ShowDataNote(const DataNote& note)
{
    SetHint(Country, QString::fromStdString(note.provenance));
    SetHint(Label4, QString::fromStdString(note.update));
    if (note.tooOld) {
        SetFontColor(Label4, kWarningColour);
    }
}
