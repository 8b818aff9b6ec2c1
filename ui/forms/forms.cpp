/*
 * Supplies a small form framework on top of Qt widgets: an application object that owns forms,
 * message boxes, docking by property, and panel and labelled edit controls. A form's constructor
 * is expected to call Loaded once its controls exist; AdoptForm then takes ownership and fires the
 * create handler, and Run shows the first form and enters the event loop. Terminate works before
 * or during that loop. Layout is redone on each resize through ArrangeAligned, which forms and
 * panels share.
 */
#include "forms.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <exception>

TApplication* Application = nullptr;

TApplication::TApplication()
{
    // The Qt application object has to exist before this one.
    Q_ASSERT(qApp != nullptr);
    Application = this;
}

TApplication::~TApplication()
{
    // Forms are destroyed while Application still points here, so code running in their
    // destructors can use it.
    forms_.clear();
    if (Application == this) {
        Application = nullptr;
    }
}

void TApplication::AdoptForm(std::unique_ptr<TForm> form)
{
    TForm* created = form.get();
    // Ownership is stored before the create handler runs, so the form is already held by the list
    // during that call; the raw pointer stays valid across the move.
    forms_.push_back(std::move(form));
    created->DoCreate();
}

int TApplication::Run()
{
    // A create handler may have called Terminate before the loop began, as happens when a form
    // cannot load its data. The form is then not shown and the stored status is returned.
    if (terminated_) {
        return exitStatus_;
    }
    if (!forms_.empty()) {
        forms_.front()->show();
    }
    running_ = true;
    const int status = QApplication::exec();
    running_ = false;
    return terminated_ ? exitStatus_ : status;
}

void TApplication::Terminate(int exitStatus)
{
    terminated_ = true;
    exitStatus_ = exitStatus;
    // Asking Qt to exit has no effect before its loop runs, so the flag and status recorded above
    // carry the request to Run.
    if (running_) {
        QCoreApplication::exit(exitStatus);
    }
}

void TApplication::HandleException()
{
    QString message;
    try {
        // Rethrows the exception being handled to learn its type, so this method must be called
        // from within a catch block; with no active exception, the program would terminate. Types
        // not derived from std::exception give a box with an empty message.
        throw;
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    } catch (...) {
    }
    ShowException(message);
}

void TApplication::ShowException(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, Title, message, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ShowMessage(const QString& text)
{
    const QString title = Application != nullptr ? Application->Title : QString();
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void SetHint(QWidget* control, const QString& text)
{
    // The pre style keeps the line breaks of a multi-line hint, and escaping makes characters such
    // as < show literally. Empty text removes the hint.
    control->setToolTip(text.isEmpty() ? QString()
                                       : QStringLiteral("<p style='white-space:pre'>") +
                                             text.toHtmlEscaped() + QStringLiteral("</p>"));
}

void SetFontColor(QWidget* control, const QColor& colour)
{
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, colour);
    control->setPalette(palette);
}

namespace {

// Docks the children of `parent` that carry an "align" property: top and
// bottom ones in creation order, each taking a strip of what is left, then
// client ones filling the rest.
void ArrangeAligned(QWidget* parent)
{
    QRect free = parent->contentsRect();
    QList<QWidget*> client;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Child windows such as dialogs place themselves and take no strip.
        if (widget == nullptr || widget->isWindow()) {
            continue;
        }
        const QString align = widget->property("align").toString();
        const int height = widget->height();
        if (align == QLatin1String("alTop")) {
            widget->setGeometry(free.left(), free.top(), free.width(), height);
            free.setTop(free.top() + height);
        } else if (align == QLatin1String("alBottom")) {
            // QRect's bottom is inclusive, hence the +1. In an area 300 high, a top strip of 40
            // covers rows 0 to 39, a bottom strip of 50 covers 250 to 299, and clients get 40 to
            // 249.
            widget->setGeometry(free.left(), free.bottom() + 1 - height, free.width(), height);
            free.setBottom(free.bottom() - height);
        } else if (align == QLatin1String("alClient")) {
            client.append(widget);
        }
    }
    // Clients wait until the strips are taken, so their place in creation order does not matter.
    // Several clients would get the same rectangle.
    for (QWidget* widget : client) {
        widget->setGeometry(free);
    }
}

// Fonts in the description are in points at 96 dots per inch; the window is
// laid out in pixels, so each font keeps the pixel height it was designed with.
void UseDesignedPixelSize(QWidget* widget)
{
    constexpr double kDesignDotsPerInch = 96.0;
    if (!widget->testAttribute(Qt::WA_SetFont)) {
        return;
    }
    QFont font = widget->font();
    // Skips fonts that inherit their size, and those already set in pixels, whose point size is
    // not positive; a second call therefore changes nothing.
    if ((font.resolveMask() & QFont::SizeResolved) == 0 || font.pointSizeF() <= 0) {
        return;
    }
    // A font of 9 points becomes 9 * 96 / 72 = 12 pixels, and 8 points rounds from 10.67 to 11.
    font.setPixelSize(qRound(font.pointSizeF() * kDesignDotsPerInch / 72.0));
    widget->setFont(font);
}

// Keeps the window where it stands when all of it is on its screen's
// available area; otherwise moves it so that all of it is, or, on a screen too
// small for it, so that its top left corner is.
void KeepOnScreen(QWidget* window)
{
    // No screen is found when the window's centre lies outside them all; the primary one then
    // serves.
    QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    if (frame == window->geometry() && !(window->windowFlags() & Qt::FramelessWindowHint)) {
        // The window manager has not told the frame yet: allow for a title bar.
        frame.setHeight(frame.height() + window->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    }
    // The lower bound is applied last, so a window too large for the area keeps its left and top
    // edges visible. In an area from 0 to 1920, a 400 wide frame at 1700 moves to 1520.
    const int x = std::max(area.left(), std::min(frame.left(), area.left() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.top() + area.height() - frame.height()));
    if (x != frame.left() || y != frame.top()) {
        window->move(x, y);
    }
}

// Text labels grow to fit their text, so a wider fallback face is not cut off.
void FitLabelToText(QLabel* label)
{
    if (label->text().isEmpty() || !label->pixmap().isNull()) {
        return;
    }
    // The width can grow but not shrink, so a label keeps at least its designed size.
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
}

}  // namespace

TForm::TForm(QWidget* owner) : QWidget(owner) {}

// Finishes a form whose controls have been created. Fonts are converted before labels are
// measured, since their width depends on the font, and docking and the screen check come last,
// when size and flags are settled.
void TForm::Loaded()
{
    UseDesignedPixelSize(this);
    const QList<QWidget*> controls = findChildren<QWidget*>();
    for (QWidget* control : controls) {
        UseDesignedPixelSize(control);
    }
    for (QWidget* control : controls) {
        if (auto* label = qobject_cast<QLabel*>(control)) {
            FitLabelToText(label);
        }
        if (auto* edit = qobject_cast<TLabeledEdit*>(control)) {
            edit->SetLabelPosition();
        }
    }

    const QVariant left = property("left");
    const QVariant top = property("top");
    if (left.isValid() && top.isValid()) {
        move(left.toInt(), top.toInt());
    }
    if (property("borderStyle").toString() == QLatin1String("bsSingle")) {
        // Fixes the size at its current value and offers no maximize button.
        setFixedSize(size());
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    }
    ArrangeAligned(this);
    KeepOnScreen(this);
}

void TForm::DoCreate()
{
    if (onCreate_) {
        onCreate_();
    }
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries its own modifier, which is masked out; Enter with Ctrl, Shift or
    // Alt goes to the base class. This form is a plain QWidget, so it must find the default button
    // itself.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        const QList<QPushButton*> buttons = findChildren<QPushButton*>();
        for (QPushButton* button : buttons) {
            if (button->isDefault() && button->isEnabled() && button->isVisibleTo(this)) {
                button->click();
                event->accept();
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimized
    // window, and leave the position alone.
    if (!event->spontaneous()) {
        KeepOnScreen(this);  // again, now that the frame around the window is known
    }
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ArrangeAligned(this);
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) { setFrameShape(QFrame::NoFrame); }

void TPanel::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

void TPanel::paintEvent(QPaintEvent* event)
{
    // The frame is painted first so that the caption lies on top.
    QFrame::paintEvent(event);
    if (!caption_.isEmpty()) {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(contentsRect(), Qt::AlignCenter, caption_);
    }
}

void TPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    ArrangeAligned(this);
}

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent) {}

// Finds the sibling label whose buddy is this edit. The result is null without a parent or such a
// label, so callers test it.
QLabel* TLabeledEdit::EditLabel() const
{
    if (parentWidget() == nullptr) {
        return nullptr;
    }
    const QList<QLabel*> labels = parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels) {
        if (label->buddy() == this) {
            return label;
        }
    }
    return nullptr;
}

bool TLabeledEdit::TextFits() const
{
    // QLineEdit keeps 2 pixels clear on either side of its text, and 1 for the cursor.
    constexpr int kTextMargin = 2;
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    // With contents 120 pixels wide and no text margins, 120 - 4 - 1 leaves 115 for the text.
    const int room = contents.width() - margins.left() - margins.right() - 2 * kTextMargin - 1;
    return fontMetrics().horizontalAdvance(displayText()) <= room;
}

void TLabeledEdit::SetLabelPosition()
{
    constexpr int kSpacing = 3;
    if (QLabel* label = EditLabel()) {
        // Puts the label 3 pixels above the edit: for an edit at y 50 and a label 15 high, the
        // label goes to y 32.
        label->move(x(), y() - label->height() - kSpacing);
        label->setEnabled(isEnabled());
    }
}

bool TLabeledEdit::event(QEvent* event)
{
    // The base class handles the event first. The label is a sibling, not a child, so moving,
    // disabling or hiding the edit would not reach it without the cases below.
    const bool handled = QLineEdit::event(event);
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::EnabledChange:
            SetLabelPosition();
            break;
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            if (QLabel* label = EditLabel()) {
                label->setVisible(event->type() == QEvent::ShowToParent);
            }
            break;
        default:
            break;
    }
    return handled;
}
