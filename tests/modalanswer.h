#ifndef MODALANSWER_H
#define MODALANSWER_H

// Answers the modal dialogs and message boxes that a slot opens, from a
// timer that runs inside the dialog's own event loop.

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// While it lives, hands each modal widget that shows up to answer, which
// returns whether it took the widget (was of the kind it answers); Once
// takes only the first. A modal widget that stands untaken for ten
// seconds is closed, with a warning, so that a test fails instead of
// waiting for ever.
class ModalAnswer
{
public:
    enum Repeat { Once, Every };

    ModalAnswer(std::function<bool(QWidget *)> answer, Repeat repeat = Once);

    // The first modal T (Every: each one) goes to action.
    template <typename T>
    static ModalAnswer to(std::function<void(T *)> action, Repeat repeat = Once)
    {
        return ModalAnswer(
            [action](QWidget *widget) {
                T *modal = qobject_cast<T *>(widget);
                if (modal)
                    action(modal);
                return modal != nullptr;
            },
            repeat);
    }

    // Took a widget, and closed none.
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What the message boxes of one action showed: the first box's looks and
// every box's text. Each box is closed with the answer's button.
struct BoxSeen
{
    int count = 0;
    QStringList texts;
    QString title;
    QString text;
    Qt::TextFormat textFormat = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool hasParent = false;
};

// Every message box, read into seen and closed with button: the error
// boxes of Create with OK, the save dialog's question about an existing
// file with Yes or No. whileOpen, if given, runs while each box shows.
ModalAnswer answerBoxes(QMessageBox::StandardButton button, const std::shared_ptr<BoxSeen> &seen,
                        const std::function<void()> &whileOpen = nullptr);

enum class Pick { TypeNames, SelectAll };

// Answers the next open dialog with paths (existing files, all in one
// folder; none cancels) and records what the dialog returned. TypeNames
// types their quoted names, in the order given; SelectAll is the list's
// select-all (Ctrl+A) once the dialog lists exactly these files, for
// choices too big to type, in the dialog's (name) order.
ModalAnswer answerOpen(const QStringList &paths, Pick pick, const std::shared_ptr<QStringList> &returned);

struct SaveSeen
{
    bool answered = false;
    QString returned;     // by the dialog
    bool refused = false; // the dialog stayed open and was cancelled
    BoxSeen question;     // the dialog's own, about an existing file
};

// Types name into the next save dialog in folder (an empty name cancels).
ModalAnswer answerSave(const QString &folder, const QString &name, const std::shared_ptr<SaveSeen> &seen);

// How a file dialog looked when it came up.
struct DialogSeen
{
    bool answered = false;
    QString title;
    QStringList filters;
    QString selectedFilter;
    QFileDialog::FileMode fileMode = QFileDialog::Directory;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::Options options;
    QWidget *parent = nullptr;
    QString typedName;
};

// Reads the next file dialog into seen and cancels it.
ModalAnswer answerByLooking(const std::shared_ptr<DialogSeen> &seen);

// Every dialog, file dialog or message box alike, cancelled as it comes
// up, its title added to titles.
ModalAnswer answerByClosing(const std::shared_ptr<QStringList> &titles);

#endif
