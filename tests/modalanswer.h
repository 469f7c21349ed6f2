#ifndef MODALANSWER_H
#define MODALANSWER_H

// Answers the modal dialogs and message boxes that a slot opens, from a
// timer that runs inside the dialog's own event loop.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

// Runs action on the first modal widget of type T to show up, polling
// from the event loop. answered() tells whether it ran; an answer that
// is still waiting after the timeout gives up.
template <typename T>
class ModalAnswer
{
public:
    explicit ModalAnswer(std::function<void(T *)> action, int timeoutMs = 10000)
        : m_state(std::make_shared<State>())
    {
        State *state = m_state.get(); // the timer, and so this lambda, live in the state
        state->timer.setInterval(5);
        state->clock.start();
        QObject::connect(&state->timer, &QTimer::timeout, [state, action, timeoutMs] {
            T *widget = qobject_cast<T *>(QApplication::activeModalWidget());
            if (widget && widget->isVisible()) {
                state->timer.stop();
                state->answered = true;
                action(widget);
            } else if (state->clock.elapsed() > timeoutMs) {
                state->timer.stop();
            }
        });
        state->timer.start();
    }

    bool answered() const { return m_state->answered; }

private:
    struct State
    {
        QTimer timer;
        QElapsedTimer clock;
        bool answered = false;
    };
    std::shared_ptr<State> m_state;
};

// Chooses the given existing files (all in one folder) in the next file
// dialog, or cancels it when there are none.
inline ModalAnswer<QFileDialog> chooseFiles(const QStringList &paths)
{
    return ModalAnswer<QFileDialog>([paths](QFileDialog *dialog) {
        if (paths.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(QFileInfo(paths.first()).absolutePath());
        QStringList names;
        for (const QString &path : paths)
            names << QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(names.join(QLatin1Char(' ')));
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// Types name (a file name, or a path) into the next save dialog and
// accepts it; an empty name cancels the dialog. Naming an existing file
// makes the dialog ask before it returns: answer that box as well.
inline ModalAnswer<QFileDialog> chooseSaveName(const QString &folder, const QString &name)
{
    return ModalAnswer<QFileDialog>([folder, name](QFileDialog *dialog) {
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// The title and text of the next message box, which it then closes with OK.
struct BoxSeen
{
    QString title;
    QString text;
    int count = 0;
    bool hasParent = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

inline ModalAnswer<QMessageBox> readBox(const std::shared_ptr<BoxSeen> &seen)
{
    return ModalAnswer<QMessageBox>([seen](QMessageBox *box) {
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->hasParent = box->parent() != nullptr;
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        ++seen->count;
        box->button(QMessageBox::Ok)->click();
    });
}

#endif
