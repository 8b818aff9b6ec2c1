// The lookup window: type an IPv4 address, press Find, read its country.
#pragma once

#include "forms.h"

class TForm1 : public TForm {
    Q_OBJECT
public:
    TLabeledEdit* IP;
    TLabeledEdit* Country;
    TLabel* lblCount;
    TPanel* Panel2;
    TImage* imgBottom;
    TLabel* Label1;
    TButton* Button2;
    TPanel* Panel1;
    TImage* Image1;
    TLabel* Label9;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;

    void FormCreate(QObject* Sender);
    void Button2Click(QObject* Sender);

    explicit TForm1(QWidget* Owner = nullptr);
};

extern TForm1* Form1;
