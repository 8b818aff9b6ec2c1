// Drives the real window, found control by control, in a scratch working
// directory with its own data.dat.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "database/database.h"
#include "database/window_lookup.h"
#include "ui/Unit1.h"
#include "ui/data_note.h"
#include "ui/forms/forms.h"

namespace {

const QByteArray kThreeRecords =
    "# window fixture\n"
    "134744064;134744319;US;USA;United States\n"  // 8.8.8.0 - 8.8.8.255
    "16777216;16777471;AU;AUS;Australia\n"        // 1.0.0.0 - 1.0.0.255
    "33554432;33554687;FR;FRA;France\n";          // 2.0.0.0 - 2.0.0.255

// init() hands this to Application->Title, and the tests expect it back as the caption of the
// message boxes.
const QString kTitle = QStringLiteral("Window Test Title");

// Label4 must show exactly this however old the data is. A warning changes only its colour and its
// hint.
const QString kUpdateLine =
    QStringLiteral("The IP database must be updated regularly in order to get accurate results.");

// data.dat as terravox-make-data writes it from Tor's files, its source dated
// `daysOld` days before today (the date as the converter states a file's
// modification time), or with no date stated when `daysOld` is negative.
QByteArray ConvertedData(int daysOld)
{
    // The day is counted in UTC, as the expected hints count it, so a run near local midnight gets
    // the same date on both sides. The hour is fixed at 10:00, yet the tests expect whole days
    // whatever the time of the run.
    const QByteArray date =
        daysOld < 0
            ? QByteArray("not stated")
            : QDateTime::currentDateTimeUtc().date().addDays(-daysOld).toString(Qt::ISODate).toLatin1() +
                  " 10:00:00 UTC (the file's modification time)";
    // The header is followed by the three usual records, so lookups and the record count come out
    // as they do with kThreeRecords alone.
    return "# Terravox Locator country database: first;last;CC;CCC;Name\n"
           "# Source: /usr/share/tor/geoip\n"
           "# Source kind: tor (Tor's geoip files)\n"
           "# Source date: " +
           date +
           "\n"
           "# Licence: not stated\n"
           "# Country names: ISO 3166 (Debian iso-codes)\n" +
           kThreeRecords;
}

// What a message box showed before the test closed it.
struct SeenBox {
    // Stays false until a box has been closed. The other fields hold their defaults until then, so
    // tests check this one first.
    bool shown = false;
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
};

// Closes the next modal message box as a user would, noting what it showed.
void CloseNextMessageBox(SeenBox* seen)
{
    // A modal box blocks its caller in an event loop of its own, so this must be called before the
    // step that opens the box. The timer then fires inside that loop. `seen` is kept as a bare
    // pointer and must live until a box has been closed.
    QTimer::singleShot(0, [seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Null both when no modal widget is up yet and when the active one is not a message box.
        // Either way the wait is queued again for the next turn of the event loop.
        if (box == nullptr) {
            CloseNextMessageBox(seen);
            return;
        }
        // Everything is read before the click, because the click ends the box and its owner may
        // then destroy it.
        seen->shown = true;
        seen->text = box->text();
        seen->caption = box->windowTitle();
        seen->icon = box->icon();
        seen->buttons = static_cast<int>(box->buttons().size());
        // Relies on the box having an OK button, since button() returns null for one that is not
        // there.
        box->button(QMessageBox::Ok)->click();
    });
}

// A form whose button handler throws, to watch the exception box at work.
class ThrowingForm : public TForm {
public:
    ThrowingForm()
    {
        // The form is the button's parent and deletes it, so the bare pointer needs no clean-up.
        button = new QPushButton(QStringLiteral("Throw"), this);
        SetOnClick(button, &ThrowingForm::ButtonClick);
    }
    void ButtonClick(QObject* /*Sender*/)
    {
        // Counted before the throw, so the first click is on record even though the handler never
        // returns from it. The second click finds 2 here and ends normally.
        ++clicks;
        if (clicks == 1) {
            throwOnce();
        }
    }
    QPushButton* button;
    // Must be set before the first click. An empty std::function would throw
    // std::bad_function_call, which is a std::exception and would blur the two cases the test
    // tells apart.
    std::function<void()> throwOnce;
    int clicks = 0;
};

// Resident memory of this process, in KiB.
long ResidentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // The second field of statm is the resident size in pages. With pages of 4096 bytes each
    // counts 4 KiB, so 1000 pages give 4000.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

}  // namespace

// Qt Test runs each private slot as a test, once for each row of the slot of the same name ending
// in _data, with init() before and cleanup() after every run. The tests share one directory and
// the globals Form1, Application and gDatabase, so whatever a test leaves in them has to be undone
// between runs.
class WindowTest : public QObject {
    Q_OBJECT

private:
    // One directory serves all the tests, which is why init() and cleanup() remove the data files
    // one by one.
    QTemporaryDir dir_;
    QString previousDir_;
    // Made anew by init() and destroyed by cleanup(), so a test that terminates the application
    // does not affect the next one.
    std::unique_ptr<TApplication> application_;

    // Writes data.dat (unless `data` is null), makes the window as the program
    // does, shows it and gives it the keyboard.
    void CreateWindow(const QByteArray& data = kThreeRecords)
    {
        // Null and empty differ here: QByteArray() leaves data.dat out, while an empty but
        // non-null array would write an empty file. The file is closed at the end of this block,
        // so its bytes are on disk before the form is created and loads them.
        if (!data.isNull()) {
            QFile file(dir_.filePath(QStringLiteral("data.dat")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data);
        }
        // The database is loaded during this call. Files and environment variables that a test
        // wants seen must be in place before it.
        Application->CreateForm(&Form1);
        QVERIFY(Form1 != nullptr);
    }

    void ShowWindow()
    {
        Form1->show();
        QApplication::setActiveWindow(Form1);
        // Focus and shortcuts work only in an active window, so tests that use them wait here
        // first.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }

    void Find(const QString& address)
    {
        // setText replaces the whole text and in doing so clears the previous answer. The click is
        // handled before mouseClick returns, so callers may read Country at once.
        Form1->IP->setText(address);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    }

private slots:
    void init()
    {
        QVERIFY(dir_.isValid());
        previousDir_ = QDir::currentPath();
        // The working directory moves before anything else, since the relative names below, and
        // data.dat for the program, are looked up in it.
        QVERIFY(QDir::setCurrent(dir_.path()));
        // Drops the data.dat of the test before. Without this, a test that wants no database would
        // find one.
        QFile::remove(QStringLiteral("data.dat"));
        application_ = std::make_unique<TApplication>();
        Application->Title = kTitle;
    }

    void cleanup()
    {
        // The application goes first, while the database it used still exists. Form1 is then
        // cleared so that CreateWindow's check for null means something in the next test.
        application_.reset();
        Form1 = nullptr;
        FreeRangeList(&gDatabase);
        LoadWindowDatabase6("no-such-data6.dat");  // the next window starts without IPv6 ranges
        // A data6.dat left behind would be loaded by the next window and give IPv6 answers to
        // tests that expect none.
        QFile::remove(dir_.filePath(QStringLiteral("data6.dat")));
        // Otherwise a limit set by one row would still hold in the next, and rows that rely on the
        // default would be judged by it.
        qunsetenv("TERRAVOX_MAX_AGE");
        QDir::setCurrent(previousDir_);
    }

    // Against a real X server (ctest runs it alone through with-xvfb.sh): the
    // window starts, takes typed keys, answers, and closes.
    void answersOnARealDisplay()
    {
        // On other platforms, such as offscreen, the test is skipped and not failed.
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("needs a real X server: ctest runs this through tests/with-xvfb.sh");
        }
        CreateWindow();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QTest::keyClicks(Form1->IP, QStringLiteral("8.8.8.8"));
        QTest::keyClick(Form1->IP, Qt::Key_Return);
        QCOMPARE(Form1->Country->text(), QStringLiteral("United States"));
        QVERIFY(Form1->close());
        QVERIFY(!Form1->isVisible());
    }

    void countLabelNamesTheRecords_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("label");
        // The text is compared letter for letter, so the spelling here has to match the program's.
        // A count of one has a form of its own.
        QTest::newRow("one record") << QByteArray("1;2;AA;AAA;One\n") << "Loaded 1 entrie.";
        QTest::newRow("three records") << kThreeRecords << "Loaded 3 entries.";
    }

    void countLabelNamesTheRecords()
    {
        QFETCH(QByteArray, data);
        CreateWindow(data);
        QFETCH(QString, label);
        // Read without showing the window: the label is filled in while the form is created.
        QCOMPARE(Form1->lblCount->text(), label);
        QVERIFY(!Application->Terminated());
    }

    void findIsPressedByEveryRoute_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("mouse click") << "click";
        QTest::newRow("Enter in IP") << "enter-ip";
        QTest::newRow("keypad Enter in IP") << "keypad-enter-ip";
        QTest::newRow("Enter in Country") << "enter-country";
        QTest::newRow("Enter on Find") << "enter-button";
        QTest::newRow("Alt+F accelerator") << "alt-f";
    }

    void findIsPressedByEveryRoute()
    {
        QFETCH(QString, route);
        CreateWindow();
        ShowWindow();
        // Has to be connected before any key is sent, so that it sees each press of the button.
        QSignalSpy clicks(Form1->Button2, &QAbstractButton::clicked);
        QTest::keyClicks(Form1->IP, QStringLiteral("8.8.8.8"));
        if (route == "click") {
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        } else if (route == "enter-ip") {
            QTest::keyClick(Form1->IP, Qt::Key_Return);
        } else if (route == "keypad-enter-ip") {
            QTest::keyClick(Form1->IP, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (route == "enter-country") {
            Form1->Country->setFocus();
            // The key goes to Country and not to the button, so this passes only if the window
            // hands Return on to its default button.
            QTest::keyClick(Form1->Country, Qt::Key_Return);
        } else if (route == "enter-button") {
            Form1->Button2->setFocus();
            QTest::keyClick(Form1->Button2, Qt::Key_Return);
        } else if (route == "alt-f") {
            QTest::keyClick(Form1, Qt::Key_F, Qt::AltModifier);  // the button animates its click
        }
        // Waits for the answer by polling, because with Alt+F the click comes only when the
        // button's animation ends. The other routes have answered by now.
        QTRY_COMPARE(Form1->Country->text(), QStringLiteral("United States"));
        // Exactly one click: a key handled both by the box and by the default button would show up
        // as two.
        QCOMPARE(clicks.count(), 1);
    }

    void findShowsTheLookupAnswer_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("answer");
        QTest::newRow("country") << "1.0.0.7"
                                 << "Australia";
        // No range of the fixture covers this address, so LOCAL does not come from the data.
        QTest::newRow("local") << "127.0.0.1"
                               << "LOCAL";
        QTest::newRow("no range") << "9.9.9.9"
                                  << "UNKOWN";
        QTest::newRow("text passed untrimmed") << " 2.0.0.1:80"
                                               << "France";
        QTest::newRow("not an address") << "hello"
                                        << "UNKOWN";
    }

    void findShowsTheLookupAnswer()
    {
        CreateWindow();
        QFETCH(QString, address);
        QFETCH(QString, answer);
        Find(address);
        QCOMPARE(Form1->Country->text(), answer);
    }

    void findAnswersIPv6FromData6_data()
    {
        QTest::addColumn<QByteArray>("data6");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("answer");
        const QByteArray ranges = "# IPv6 fixture\n2001:4860::;2001:4860::ffff;US;USA;United States\n";
        QTest::newRow("IPv6 country") << ranges << "2001:4860::1"
                                      << "United States";
        QTest::newRow("brackets and zone") << ranges << " [2001:4860::2%eth0]"
                                           << "United States";
        QTest::newRow("IPv6 without range") << ranges << "2001:db8::1"
                                            << "UNKOWN";
        QTest::newRow("IPv6 loopback") << ranges << "::1"
                                       << "LOCAL";
        QTest::newRow("IPv4-mapped") << ranges << "::ffff:1.0.0.7"
                                     << "Australia";
        QTest::newRow("IPv4 as before") << ranges << "2.0.0.1"
                                        << "France";
        // A null array means that no data6.dat is written, which is not an error: the window opens
        // and IPv6 addresses have no answer.
        QTest::newRow("no data6.dat") << QByteArray() << "2001:4860::1"
                                      << "UNKOWN";
        // An unreadable data6.dat has the same effect as a missing one. It neither stops the
        // window nor spoils the IPv4 data.
        QTest::newRow("bad data6.dat") << QByteArray("\x01\x02 not ranges\n") << "2001:4860::1"
                                       << "UNKOWN";
    }

    void findAnswersIPv6FromData6()
    {
        QFETCH(QByteArray, data6);
        QFETCH(QString, address);
        QFETCH(QString, answer);
        if (!data6.isNull()) {
            QFile file(dir_.filePath(QStringLiteral("data6.dat")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(data6);
        }
        CreateWindow();
        QVERIFY(QApplication::activeModalWidget() == nullptr);  // no box, whatever data6.dat holds
        // Still 3 with the IPv6 range loaded: the label counts the records of data.dat only.
        QCOMPARE(Form1->lblCount->text(), QStringLiteral("Loaded 3 entries."));
        Find(address);
        QCOMPARE(Form1->Country->text(), answer);
    }

    void findWithEmptyAddressClearsThePreviousAnswer()
    {
        CreateWindow();
        Find(QStringLiteral("8.8.8.8"));
        QCOMPARE(Form1->Country->text(), QStringLiteral("United States"));
        // An empty address gives an empty answer, not UNKOWN. The lookup after it shows that the
        // window still answers.
        Find(QString());
        QCOMPARE(Form1->Country->text(), QString());
        Find(QStringLiteral("1.0.0.1"));
        QCOMPARE(Form1->Country->text(), QStringLiteral("Australia"));
    }

    void editingTheAddressClearsTheAnswer_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("answer");  // Find's answer to the edited text
        QTest::newRow("text set") << "set"
                                  << "Australia";
        QTest::newRow("a key typed: 8.8.8.89") << "type"
                                               << "United States";
        // Leaves "8.8.8.", which is no whole address.
        QTest::newRow("a key deleted") << "backspace"
                                       << "UNKOWN";
        QTest::newRow("a paste") << "paste"
                                 << "France";
    }

    void editingTheAddressClearsTheAnswer()
    {
        QFETCH(QString, edit);
        CreateWindow();
        ShowWindow();
        Find(QStringLiteral("8.8.8.8"));
        QCOMPARE(Form1->Country->text(), QStringLiteral("United States"));
        Form1->IP->setFocus();
        // Puts the cursor at the end with nothing selected, so that the key is added to the
        // address or takes its last character instead of replacing all of it.
        Form1->IP->end(false);
        if (edit == "set") {
            Form1->IP->setText(QStringLiteral("1.0.0.1"));
        } else if (edit == "type") {
            QTest::keyClicks(Form1->IP, QStringLiteral("9"));
        } else if (edit == "backspace") {
            QTest::keyClick(Form1->IP, Qt::Key_Backspace);
        } else if (edit == "paste") {
            QApplication::clipboard()->setText(QStringLiteral("2.0.0.1"));
            // With everything selected the paste replaces the old address. Without it the two
            // would run together.
            Form1->IP->selectAll();
            Form1->IP->paste();
        }
        // Checked before Find is pressed: the edit alone must remove an answer that no longer
        // belongs to the address shown.
        QCOMPARE(Form1->Country->text(), QString());
        QFETCH(QString, answer);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(Form1->Country->text(), answer);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);  // Find again on the same text
        QCOMPARE(Form1->Country->text(), answer);
    }

    void addressTooLongForItsBoxShowsWholeInItsHint()
    {
        CreateWindow();
        ShowWindow();
        Form1->IP->setText(QStringLiteral("8.8.8.8"));
        // An address that fits has no hint at all. The hint appears with the long text, follows
        // what is typed after it, and goes again when the box is cleared.
        QCOMPARE(Form1->IP->toolTip(), QString());
        const QString longAddress = QStringLiteral("2001:0db8:85a3:0000:0000:8a2e:0370:7334");
        Form1->IP->setText(longAddress);
        QVERIFY2(Form1->IP->toolTip().contains(longAddress), qPrintable(Form1->IP->toolTip()));
        Form1->IP->setFocus();
        Form1->IP->end(false);
        QTest::keyClicks(Form1->IP, QStringLiteral("%eth0"));
        QVERIFY2(Form1->IP->toolTip().contains(longAddress + QStringLiteral("%eth0")),
                 qPrintable(Form1->IP->toolTip()));
        Form1->IP->clear();
        QCOMPARE(Form1->IP->toolTip(), QString());
    }

    void hintsNameTheSourceItsDateAndTheFile_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("said");
        // Worked out in the same way as in ConvertedData, so the expected line and the file carry
        // the same day.
        const QString date = QDateTime::currentDateTimeUtc().date().addDays(-12).toString(Qt::ISODate);
        QTest::newRow("converted") << ConvertedData(12)
                                   << QStringList{
                                          "Source: /usr/share/tor/geoip, tor (Tor's geoip files)",
                                          "Source date: " + date +
                                              " 10:00:00 UTC (the file's modification time), 12 days old"};
        QTest::newRow("no date stated") << ConvertedData(-1) << QStringList{"Source date: not stated"};
        // This data has a comment line but no "# Source:" line, and the hint has to say so.
        QTest::newRow("written by hand") << kThreeRecords << QStringList{"no source recorded"};
    }

    void hintsNameTheSourceItsDateAndTheFile()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, said);
        CreateWindow(data);
        // The temporary directory may be reached through a symbolic link, so the expected path is
        // the resolved one.
        said << "Answers from " + QDir(dir_.path()).canonicalPath() + "/data.dat";
        for (const QString& hint : {Form1->Country->toolTip(), Form1->Label4->toolTip()}) {
            for (const QString& line : said) {
                // The hints are HTML, so each line is looked for in its escaped form. A plain
                // comparison would miss lines holding characters such as & or <.
                QVERIFY2(hint.contains(line.toHtmlEscaped()), qPrintable(hint));
            }
        }
        QCOMPARE(Form1->Label4->text(), kUpdateLine);
        QCOMPARE(Form1->lblCount->text(), QStringLiteral("Loaded 3 entries."));
        Find(QStringLiteral("8.8.8.8"));
        QCOMPARE(Form1->Country->text(), QStringLiteral("United States"));
    }

    void oldDataTurnsTheUpdateLineToAWarning_data()
    {
        QTest::addColumn<int>("daysOld");
        QTest::addColumn<QByteArray>("maxAge");  // TERRAVOX_MAX_AGE; null: not set
        QTest::addColumn<bool>("warned");
        QTest::newRow("fresh") << 10 << QByteArray() << false;
        // The limit itself still passes: 90 days gives no warning, 91 does.
        QTest::newRow("at the default limit") << 90 << QByteArray() << false;
        QTest::newRow("past the default limit") << 91 << QByteArray() << true;
        QTest::newRow("limit turned off") << 400 << QByteArray("0") << false;
        QTest::newRow("limit set lower") << 40 << QByteArray("30") << true;
        QTest::newRow("limit set higher") << 200 << QByteArray("365") << false;
        // A value that is no number leaves the default of 90 in force, and 200 days is past it.
        QTest::newRow("limit not a number") << 200 << QByteArray("soon") << true;
        // Without a date there is no age to judge, so even a limit of one day gives no warning.
        QTest::newRow("no date stated") << -1 << QByteArray("1") << false;
    }

    void oldDataTurnsTheUpdateLineToAWarning()
    {
        QFETCH(int, daysOld);
        QFETCH(QByteArray, maxAge);
        QFETCH(bool, warned);
        if (!maxAge.isNull()) {
            // Set before the window is made, because the age is judged when the data is loaded.
            // cleanup() unsets it.
            qputenv("TERRAVOX_MAX_AGE", maxAge);
        }
        CreateWindow(ConvertedData(daysOld));
        ShowWindow();
        const QString hint = Form1->Label4->toolTip();
        const QString howOld = QStringLiteral("This data is %1 days old").arg(daysOld);
        QCOMPARE(hint.contains(howOld), warned);
        QCOMPARE(hint.contains(QStringLiteral("terravox-make-data --refresh --output")), warned);
        // The warning belongs to Label4's hint alone. Country's hint may state the age, but not in
        // this sentence.
        QVERIFY(!Form1->Country->toolTip().contains(howOld));
        QCOMPARE(Form1->Label4->text(), kUpdateLine);
        QCOMPARE(Form1->Label4->pos(), QPoint(16, 88));

        // Label4's text is drawn in the warning colour, and only then.
        const QImage image = Form1->grab(Form1->Label4->geometry()).toImage();
        // One matching pixel is enough, as most of the label is background and blended edges. The
        // test asks for strong red and green with little blue: white fails on its blue of 255, and
        // the window's own 61, 102, 171 fails on red.
        bool warningColour = false;
        for (int y = 0; y < image.height() && !warningColour; ++y) {
            for (int x = 0; x < image.width() && !warningColour; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                warningColour = pixel.red() > 200 && pixel.green() > 150 && pixel.blue() < 100;
            }
        }
        QCOMPARE(warningColour, warned);
    }

    void adviceOnOldDataFitsWhoMayWriteIt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("advice");
        QTest::newRow("the user's") << "/home/ann/data.dat" << true
                                    << "terravox-make-data --refresh --output '/home/ann/data.dat'";
        // Inside single quotes the shell takes no escapes, so a quote in the path closes the
        // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        QTest::newRow("a quote in its path")
            << "/home/ann/it's/data.dat" << true << "--output '/home/ann/it'\\''s/data.dat'";
        QTest::newRow("the system's")
            << "/usr/share/terravox-locator/data.dat" << false << "ask the administrator";
    }

    void adviceOnOldDataFitsWhoMayWriteIt()
    {
        QFETCH(QString, path);
        QFETCH(bool, writable);
        QFETCH(QString, advice);
        const QByteArray data = ConvertedData(200);
        // Called directly with the path and the right to write as arguments, so neither file has
        // to exist. 200 days against a limit of 90 makes the note too old in each row.
        const DataNote note = NoteOnData(path.toStdString(), data.toStdString(), writable, 90,
                                         std::chrono::system_clock::now());
        QVERIFY(note.tooOld);
        const QString update = QString::fromStdString(note.update);
        QVERIFY2(update.contains(advice), qPrintable(update));
        // The command is offered exactly when the user can write the file. Otherwise it could only
        // fail.
        QCOMPARE(update.contains(QStringLiteral("--refresh")), writable);
        QVERIFY(update.startsWith(QString::fromStdString(note.provenance)));
    }

    void countryCannotBeTypedIntoButCanBeCopied()
    {
        CreateWindow();
        ShowWindow();
        Find(QStringLiteral("8.8.8.8"));
        Form1->Country->setFocus();
        QTest::keyClicks(Form1->Country, QStringLiteral("xyz"));
        QTest::keyClick(Form1->Country, Qt::Key_Backspace);
        // The box refuses edits but still lets its text be selected, as the lines below check.
        QCOMPARE(Form1->Country->text(), QStringLiteral("United States"));
        Form1->Country->selectAll();
        QCOMPARE(Form1->Country->selectedText(), QStringLiteral("United States"));
    }

    void focusStartsInIpAndTabCycles()
    {
        CreateWindow();
        ShowWindow();
        QCOMPARE(QApplication::focusWidget(), Form1->IP);
        // The casts give the list one element type, which the compiler cannot deduce from three
        // different widget classes. The last step returns to IP and closes the circle.
        for (QWidget* next : {static_cast<QWidget*>(Form1->Country), static_cast<QWidget*>(Form1->Button2),
                              static_cast<QWidget*>(Form1->IP)}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void failedLoadShowsTheMessageAndEndsAtOnce()
    {
        SeenBox seen;
        // Queued first, because the box opens inside CreateWindow and would block the test there
        // for good.
        CloseNextMessageBox(&seen);
        // Standard error says where it looked and what prepares a database.
        QTemporaryFile said;
        QVERIFY(said.open());
        // Standard error is swapped at the level of the descriptor, which catches output however
        // the program writes it. The copy kept here is what restores it afterwards.
        const int standardError = ::dup(STDERR_FILENO);
        ::dup2(said.handle(), STDERR_FILENO);
        CreateWindow(QByteArray());  // no data.dat
        // Anything still buffered has to reach the file before the descriptor is switched back, or
        // it would land on the real standard error.
        std::fflush(stderr);
        ::dup2(standardError, STDERR_FILENO);
        ::close(standardError);
        // The duplicated descriptor shares its position with the file, so after the writes that
        // position is at the end.
        said.seek(0);
        const QString message = QString::fromUtf8(said.readAll());
        QVERIFY2(message.contains(QDir::currentPath()) &&
                     message.contains(QStringLiteral("terravox-locator-launch")),
                 qPrintable(message));

        QVERIFY(seen.shown);
        QCOMPARE(seen.text, QStringLiteral("Failed to load database"));
        QCOMPARE(seen.caption, kTitle);
        QCOMPARE(seen.buttons, 1);
        QCOMPARE(Form1->lblCount->text(), QStringLiteral("Loaded 0 entries."));
        QVERIFY(Application->Terminated());

        QElapsedTimer clock;
        clock.start();
        // The application is already terminated, so Run() must return at once, with a failure
        // status, and never show the window.
        QCOMPARE_NE(Application->Run(), 0);
        QVERIFY2(clock.elapsed() < 5000, "the loop must end without waiting for the user");
        QVERIFY(!Form1->isVisible());
    }

    void exceptionInAHandlerIsShownAndTheWindowGoesOn_data()
    {
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("message");
        QTest::newRow("std::exception shows its message") << true << "lookup failed";
        QTest::newRow("anything else shows an empty message") << false << "";
    }

    void exceptionInAHandlerIsShownAndTheWindowGoesOn()
    {
        QFETCH(bool, standard);
        ThrowingForm* form = nullptr;
        Application->CreateForm(&form);
        // Thrown from within the button's handler on the first click only. The int is not a
        // std::exception, so it has no message and the box must be empty.
        form->throwOnce = [standard] {
            if (standard) {
                throw std::runtime_error("lookup failed");
            }
            throw 42;
        };
        SeenBox seen;
        CloseNextMessageBox(&seen);
        form->button->click();

        QVERIFY(seen.shown);
        QFETCH(QString, message);
        QCOMPARE(seen.text, message);
        QCOMPARE(seen.caption, kTitle);
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, 1);
        // No box is awaited this time, as the second click does not throw. It shows that the form
        // still gets its clicks.
        form->button->click();
        QCOMPARE(form->clicks, 2);
        QVERIFY(!Application->Terminated());
    }

    void controlsStandWhereTheFormPutsThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        // True for labels whose width follows their text. It depends on the fonts of the machine,
        // so the listed width is then only the least allowed.
        QTest::addColumn<bool>("growsWithText");
        QTest::newRow("IP") << "IP" << QRect(16, 144, 201, 21) << false;
        QTest::newRow("IP's label") << "IPLabel" << QRect(16, 128, 52, 13) << true;
        QTest::newRow("Country") << "Country" << QRect(232, 144, 201, 21) << false;
        QTest::newRow("Country's label") << "CountryLabel" << QRect(232, 128, 39, 13) << true;
        // The client area is 225 pixels high, so a label at 256 is never seen, though tests can
        // still read its text.
        QTest::newRow("lblCount below the client area") << "lblCount" << QRect(104, 256, 3, 13) << false;
        QTest::newRow("Label3") << "Label3" << QRect(16, 72, 293, 13) << true;
        QTest::newRow("Label4") << "Label4" << QRect(16, 88, 364, 13) << true;
        QTest::newRow("Panel1 along the top") << "Panel1" << QRect(0, 0, 449, 57) << false;
        // Positions are relative to the parent. Two pixels from 55 end at 57, the height of
        // Panel1, just as Panel2's 180 + 45 ends at the window's 225.
        QTest::newRow("Image1 along Panel1's bottom") << "Image1" << QRect(0, 55, 449, 2) << false;
        QTest::newRow("Label9") << "Label9" << QRect(16, 8, 119, 13) << true;
        QTest::newRow("Label2") << "Label2" << QRect(16, 32, 184, 13) << true;
        QTest::newRow("Panel2 along the bottom") << "Panel2" << QRect(0, 180, 449, 45) << false;
        QTest::newRow("imgBottom filling Panel2") << "imgBottom" << QRect(0, 0, 449, 45) << false;
        QTest::newRow("Label1") << "Label1" << QRect(200, 16, 47, 13) << true;
        QTest::newRow("Button2") << "Button2" << QRect(356, 11, 75, 25) << false;
    }

    void controlsStandWhereTheFormPutsThem()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(bool, growsWithText);
        CreateWindow();
        ShowWindow();
        // Searches the whole tree by object name, so a row's name must equal the control's
        // objectName.
        auto* control = Form1->findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->pos(), geometry.topLeft());
        QCOMPARE(control->height(), geometry.height());
        if (growsWithText) {
            QCOMPARE_GE(control->width(), geometry.width());
        } else {
            QCOMPARE(control->width(), geometry.width());
        }
    }

    void windowIsFixedAndPlacedAsTheFormSays()
    {
        CreateWindow();
        ShowWindow();
        QCOMPARE(Form1->size(), QSize(449, 225));
        // Equal limits are what keeps the user from resizing the window.
        QCOMPARE(Form1->minimumSize(), Form1->maximumSize());
        QCOMPARE(Form1->pos(), QPoint(211, 172));
        QVERIFY(Form1->windowTitle().startsWith(QStringLiteral("Terravox - ")));
        const Qt::WindowFlags flags = Form1->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!Form1->Label1->isEnabled());
        QVERIFY(Form1->Button2->isDefault());
        QCOMPARE(Form1->Button2->text(), QStringLiteral("&Find"));
    }

    // ctest runs this at scale factors 1, 1.5 and 2 on the offscreen screen
    // of 800 x 800 pixels: 533 x 533 and 400 x 400 at the larger factors.
    void windowStaysOnTheScreen()
    {
        CreateWindow();
        ShowWindow();
        const QRect area = Form1->screen()->availableGeometry();
        // Where the window would stand if nothing moved it. Leaving out any frame, it ends at 211
        // + 449 = 660 across: inside 800 pixels, but past the 533 and 400 of the larger factors.
        const QRect placed(QPoint(211, 172), Form1->frameGeometry().size());
        const QRect frame = Form1->frameGeometry();
        if (area.contains(placed)) {
            QCOMPARE(frame.topLeft(), placed.topLeft());
            return;
        }
        QVERIFY2(frame.left() >= area.left() && frame.top() >= area.top(),
                 "the top left corner is on the screen");
        if (frame.width() <= area.width()) {
            QVERIFY(frame.right() <= area.right());
        } else {
            // A window wider than the screen cannot fit, so its left edge has to show: at factor 2
            // that is 449 pixels on 400.
            QCOMPARE(frame.left(), area.left());
        }
        if (frame.height() <= area.height()) {
            QVERIFY(frame.bottom() <= area.bottom());
        } else {
            QCOMPARE(frame.top(), area.top());
        }
        // The left edge is at the screen's edge, where the form asked for it, or as far right as
        // the width allows. On 533 pixels, without a frame, the last is 533 - 449 = 84.
        QVERIFY2(
            frame.left() == area.left() || frame.left() == placed.left() || frame.right() == area.right(),
            "moved no further than needed");
    }

    void fontsAreAskedForByNameAtTheFormsPixelSize()
    {
        CreateWindow();
        // family() returns the name asked for, not the font the system found for it, so this holds
        // on machines without these fonts.
        QCOMPARE(Form1->font().family(), QStringLiteral("MS Shell Dlg 2"));
        QCOMPARE(Form1->font().pixelSize(), 11);
        QCOMPARE(Form1->IP->font().family(), QStringLiteral("MS Shell Dlg 2"));
        for (QLabel* label : {Form1->Label2, Form1->Label3, Form1->Label4, Form1->Label9, Form1->Label1}) {
            QCOMPARE(label->font().family(), QStringLiteral("Tahoma"));
            QCOMPARE(label->font().pixelSize(), 11);
        }
        QVERIFY(Form1->Label9->font().bold());
        QVERIFY(!Form1->Label3->font().bold());
    }

    void windowIsDrawnInItsColours()
    {
        CreateWindow();
        ShowWindow();
        const QImage image = Form1->grab().toImage();
        // Allows 12 steps in each channel for the shaded parts. The flat colours above are
        // compared exactly.
        auto near = [](QColor actual, QColor expected) {
            return std::abs(actual.red() - expected.red()) <= 12 &&
                   std::abs(actual.green() - expected.green()) <= 12 &&
                   std::abs(actual.blue() - expected.blue()) <= 12;
        };
        QCOMPARE(image.pixelColor(440, 110), QColor(61, 102, 171));   // the window
        QCOMPARE(image.pixelColor(440, 20), QColor(0, 51, 112));      // the top panel
        QVERIFY(near(image.pixelColor(2, 56), QColor(49, 98, 172)));  // left end of the line
        QVERIFY(near(image.pixelColor(280, 56), QColor(196, 208, 229)));
        QVERIFY(near(image.pixelColor(10, 182), QColor(244, 244, 247)));  // top of the shaded bar
        QVERIFY(near(image.pixelColor(10, 223), QColor(97, 99, 124)));    // its bottom

        bool whiteText = false;
        const QRect label = Form1->Label3->geometry();
        for (int y = label.top(); y <= label.bottom() && !whiteText; ++y) {
            for (int x = label.left(); x <= label.right() && !whiteText; ++x) {
                // White has a lightness of 255, while the window's colour has (171 + 61) / 2 =
                // 116, so only the text can pass.
                whiteText = image.pixelColor(x, y).lightness() > 240;
            }
        }
        QVERIFY2(whiteText, "Label3's text is drawn in white");
    }

    void attachedLabelFollowsItsBox()
    {
        CreateWindow();
        ShowWindow();
        QLabel* label = Form1->IP->EditLabel();
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), QStringLiteral("IP Address"));
        Form1->IP->move(40, 100);
        // The label sits 3 pixels above the box and is 13 high, so its top is at 84. The same sum
        // gives 128 for the box at 144 in the form's layout.
        QCOMPARE(label->pos(), QPoint(40, 100 - 13 - 3));
        Form1->IP->setEnabled(false);
        QVERIFY(!label->isEnabled());
        Form1->IP->hide();
        QVERIFY(!label->isVisible());
        Form1->IP->show();
        QVERIFY(label->isVisible());
    }

    void survivesAHugePasteAndTenThousandFinds()
    {
        CreateWindow();
        ShowWindow();
        QApplication::clipboard()->setText(QString(100000, QLatin1Char('9')));
        Form1->IP->setFocus();
        Form1->IP->paste();
        QCOMPARE(Form1->IP->text().size(), Form1->IP->maxLength());  // the box keeps what it can hold

        // The first clicks may allocate memory that is then kept and used again. Measured from the
        // start, that would look like a leak.
        for (int i = 0; i < 100; ++i) {  // let allocators and caches settle
            Form1->Button2->click();
        }
        const long before = ResidentKiB();
        for (int i = 0; i < 10000; ++i) {
            Form1->Button2->click();
        }
        const long grown = ResidentKiB() - before;
        QCOMPARE(Form1->Country->text(), QStringLiteral("UNKOWN"));
#if !defined(__SANITIZE_ADDRESS__)
        // Under AddressSanitizer freed memory is held in quarantine; LeakSanitizer checks leaks there.
        QVERIFY2(grown < 4096, qPrintable(QStringLiteral("grew by %1 KiB").arg(grown)));
#else
        Q_UNUSED(grown);
#endif
    }

    void programWithoutAUsableDisplaySaysSoInOneLine_data()
    {
        QTest::addColumn<QString>("display");
        QTest::newRow("no display") << QString();
        // No X server listens on this display number here.
        QTest::newRow("display that does not answer") << QStringLiteral(":65000");
    }

    void programWithoutAUsableDisplaySaysSoInOneLine()
    {
        QFETCH(QString, display);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too: if the tests run offscreen, the program would inherit that and
        // start without any display.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QString::fromLatin1(name));
        }
        if (!display.isEmpty()) {
            environment.insert(QStringLiteral("DISPLAY"), display);
        }
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TERRAVOX_LOCATOR_PATH), {});
        QVERIFY(program.waitForFinished(30000));
        // Ending by a signal counts as a crash here, so the program must notice the missing
        // display itself and exit with status 1.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QByteArray error = program.readAllStandardError();
        QCOMPARE(error.count('\n'), 1);
        QVERIFY2(error.contains("display"), error.constData());
    }
};

// Supplies main() with a QApplication that outlives each TApplication made by init(). The moc
// output is included below because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
