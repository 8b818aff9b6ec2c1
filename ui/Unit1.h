// The lookup window: type an IPv4 or IPv6 address, press Find, read its country.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>

#include "ui/data_note.h"
#include "ui/forms/forms.h"

// The controls keep their designed names. On the window: Panel1 is the dark
// bar at the top with Label9 (the product name), Label2 (the tag line) and
// Image1 (the thin line under the bar); Label3 and Label4 are the two lines of
// help below it; Panel2 is the shaded bar at the bottom with imgBottom (its
// picture), Label1 (the maker's greyed name) and Button2 (Find); lblCount, the
// number of records loaded, lies below the window's visible area.
class TForm1 : public TForm {
    Q_OBJECT
public:
    TLabeledEdit* IP;
    TLabeledEdit* Country;
    QLabel* lblCount;
    TPanel* Panel2;
    QLabel* imgBottom;
    QLabel* Label1;
    QPushButton* Button2;
    TPanel* Panel1;
    QLabel* Image1;
    QLabel* Label9;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;

    void FormCreate(QObject* Sender);
    void Button2Click(QObject* Sender);
    void IPChange(QObject* Sender);

    explicit TForm1(QWidget* Owner = nullptr);

    // Label4's colour when the data is older than the user allows.
    static inline const QColor kWarningColour{255, 204, 0};

private:
    void ShowDataNote(const DataNote& note);
};

extern TForm1* Form1;
