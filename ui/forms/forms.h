// The small form layer the window is written against: an application object,
// a form base class, and the few controls Qt does not offer as such. Every
// Qt-specific detail of the window lives here, so that the window's own unit
// reads as a plain form: controls, a create handler and a click handler.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class TForm;

// The application object: title, main form, event loop, termination and the
// standard exception box. Exactly one exists while a form is in use; it needs
// a QApplication to have been made first.
class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Makes a form from its description, fires its create event, and stores it
    // in `reference`. The first form made is the main form.
    template <class Form>
    void CreateForm(Form** reference)
    {
        auto form = std::make_unique<Form>();
        *reference = form.get();
        AdoptForm(std::move(form));
    }

    // Shows the main form and runs the event loop until the main form closes
    // or termination is requested; returns the exit status. After a request
    // made before it started, it ends at once without showing the form.
    int Run();

    // Requests the end of the event loop, now or as soon as it starts.
    void Terminate(int exitStatus = 0);
    bool Terminated() const { return terminated_; }

    // Shows the exception being handled (call inside a catch block) in the
    // standard exception box: its message, an OK button, a stop icon and the
    // title as caption. Anything that is not a std::exception shows an empty
    // message.
    void HandleException();
    void ShowException(const QString& message);

    QString Title;  // task-bar text and caption of the program's message boxes

private:
    void AdoptForm(std::unique_ptr<TForm> form);

    std::vector<std::unique_ptr<TForm>> forms_;  // the first is the main form
    bool running_ = false;                       // inside Run's event loop
    bool terminated_ = false;
    int exitStatus_ = 0;
};

extern TApplication* Application;

// The modal message box with one OK button, captioned with the application title.
void ShowMessage(const QString& text);

// A control's hint, the tooltip shown when the mouse rests on it: `text` as
// written, line breaks kept, never read as markup; empty: no hint.
void SetHint(QWidget* control, const QString& text);

// The colour a control's text is drawn in, whether its window is active or not.
void SetFontColor(QWidget* control, const QColor& colour);

// A form: a top-level window built from a Designer description. Labels grow
// to fit their text; a QLabel with a picture is an image ("scaledContents"
// stretches it); the "default" push button is the one Enter presses. Dynamic
// properties of the description that Qt has no counterpart for:
//   "left", "top" on the form: its position on screen, kept where the window
//   fits on the screen; on a smaller (or scaled) screen it is moved onto it
//   "borderStyle" = "bsSingle" on the form: fixed size, no maximise button
//   "align" = "alTop" / "alBottom" / "alClient" on a panel or image: docks it
//   in its parent, in creation order
// Fonts are given in points at the form's design resolution of 96 dots per
// inch and are turned into the same pixel sizes on any screen.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* owner = nullptr);

    // Fires the create event; TApplication::CreateForm calls it once.
    void DoCreate();

protected:
    // Applies the properties above once the description has made the controls.
    void Loaded();

    template <class Form>
    void SetOnCreate(void (Form::*handler)(QObject*))
    {
        onCreate_ = [this, handler] { (static_cast<Form*>(this)->*handler)(this); };
    }

    // Binds a button's click to a handler. An exception that escapes the
    // handler is shown in the standard exception box and the window goes on.
    template <class Form>
    void SetOnClick(QAbstractButton* button, void (Form::*handler)(QObject*))
    {
        Bind(button, &QAbstractButton::clicked, handler);
    }

    // Binds an edit box's change of text, typed or set, to a handler, as
    // SetOnClick does a click.
    template <class Form>
    void SetOnChange(QLineEdit* edit, void (Form::*handler)(QObject*))
    {
        Bind(edit, &QLineEdit::textChanged, handler);
    }

    // Calls `handler` with `sender` on each of its `signal`s.
    template <class Form, class Sender, class Signal>
    void Bind(Sender* sender, Signal signal, void (Form::*handler)(QObject*))
    {
        connect(sender, signal, this, [this, sender, handler] {
            try {
                (static_cast<Form*>(this)->*handler)(sender);
            } catch (...) {
                Application->HandleException();
            }
        });
    }

    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> onCreate_;
};

// A panel: a plain area in its own colour ("palette", "autoFillBackground"),
// without a bevel, with an optional caption drawn in its middle.
class TPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
public:
    explicit TPanel(QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString caption_;
};

// An edit box with an attached label: the QLabel whose buddy it is. The label
// stands above the box, 3 pixels apart, and moves, shows and enables with it.
class TLabeledEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TLabeledEdit(QWidget* parent = nullptr);

    QLabel* EditLabel() const;

    // Whether the whole text shows in the box, none of it scrolled out of sight.
    bool TextFits() const;

    // Places the label above the box.
    void SetLabelPosition();

protected:
    bool event(QEvent* event) override;
};
