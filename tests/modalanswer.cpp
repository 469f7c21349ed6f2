/*
 * Answers modal widgets from a timer that polls every 5 ms for the active modal widget. Since Qt
 * timers fire inside any running event loop, including one started by exec(), it reaches dialogs
 * opened inside the slot under test. State, shared between each ModalAnswer and its timer lambda,
 * records whether a widget was taken and whether one had to be closed; widgets the answer declines
 * are clocked and closed after StandingLimitMs. The factories below wrap ModalAnswer::to for
 * message boxes and file dialogs and fill records the test owns through shared pointers.
 */
#include "modalanswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {

const int StandingLimitMs = 10000;

} // namespace

// Shared so that copies of a ModalAnswer use one timer; polling stops when the last copy goes and
// the timer with it.
struct ModalAnswer::State
{
    QTimer timer;
    bool taken = false;
    bool closed = false;
    QPointer<QWidget> standing; // the modal widget that nothing has taken, since when
    QElapsedTimer standingFor;
};

ModalAnswer::ModalAnswer(std::function<bool(QWidget *)> answer, Repeat repeat)
    : m_state(std::make_shared<State>())
{
    // A shared_ptr captured here would keep the state alive from inside its own timer and never
    // free it.
    State *state = m_state.get(); // the timer, and so this lambda, live in the state
    state->timer.setInterval(5);
    QObject::connect(&state->timer, &QTimer::timeout, [state, answer, repeat] {
        QWidget *modal = QApplication::activeModalWidget();
        // A modal widget not yet shown is left for a later tick.
        if (!modal || !modal->isVisible())
            return;
        // Stopped while answering: an answer may run event loops of its own.
        state->timer.stop();
        // After a Once answer has taken a widget, and whenever the answer declines one, the widget
        // falls through to the clock below: a second dialog that stands 10 s is closed and sets
        // closed, so answered() turns false.
        if (!(state->taken && repeat == Once) && answer(modal)) {
            state->taken = true;
            state->standing = nullptr;
        } else if (modal != state->standing) {
            // A different widget restarts the clock.
            state->standing = modal;
            state->standingFor.start();
        } else if (state->standingFor.elapsed() > StandingLimitMs) {
            qWarning("%s \"%s\" stood unanswered for %d ms and is closed", modal->metaObject()->className(),
                     qPrintable(modal->windowTitle()), StandingLimitMs);
            state->closed = true;
            state->standing = nullptr;
            // A QDialog is rejected so that its exec() returns Rejected; other widgets are just
            // closed.
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
        }
        // Restarted only after the answer returns, so no tick runs while it is still busy.
        state->timer.start();
    });
    state->timer.start();
}

bool ModalAnswer::answered() const
{
    return m_state->taken && !m_state->closed;
}

ModalAnswer answerBoxes(QMessageBox::StandardButton button, const std::shared_ptr<BoxSeen> &seen,
                        const std::function<void()> &whileOpen)
{
    return ModalAnswer::to<QMessageBox>(
        [button, seen, whileOpen](QMessageBox *box) {
            if (whileOpen)
                whileOpen();
            // Only the first box's looks are kept; count goes up for every box.
            if (seen->count++ == 0) {
                seen->title = box->windowTitle();
                seen->text = box->text();
                seen->textFormat = box->textFormat();
                seen->icon = box->icon();
                seen->buttons = box->standardButtons();
                seen->hasParent = box->parent() != nullptr;
            }
            seen->texts << box->text();
            // A box without the asked-for button still closes, with NoButton as its result.
            if (QAbstractButton *answer = box->button(button))
                answer->click();
            else
                box->done(QMessageBox::NoButton);
        },
        ModalAnswer::Every);
}

namespace {

// Accepts the dialog as filled in. One that refuses the answer and stays
// open is cancelled, so that a test fails instead of waiting for ever.
bool acceptOrCancel(QFileDialog *dialog)
{
    // QFileDialog keeps accept() protected; through QDialog it is the same call.
    static_cast<QDialog *>(dialog)->accept();
    // Still visible: the dialog refused the answer.
    if (!dialog->isVisible())
        return true;
    dialog->reject();
    return false;
}

QLineEdit *nameField(QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

// Selects every file that the dialog lists, in its own (name) order, once
// it lists count of them, and accepts.
void selectAllFiles(QFileDialog *dialog, const QString &folder, int count)
{
    dialog->setDirectory(folder);
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    auto *model = dialog->findChild<QFileSystemModel *>();
    // The model fills in asynchronously; qWaitFor keeps the event loop running for up to 15 s
    // until the folder holds exactly count entries in strictly ascending name order.
    const bool listed = QTest::qWaitFor(
        [&] {
            const QModelIndex root = model->index(folder);
            if (model->rowCount(root) != count)
                return false;
            // sorted by name, as the user sees it
            for (int row = 1; row < count; ++row)
                if (model->index(row - 1, 0, root).data().toString()
                    >= model->index(row, 0, root).data().toString())
                    return false;
            return true;
        },
        15000);
    // Cancelled, so filesSelected never fires and returned is left as it was.
    if (!listed) {
        dialog->reject();
        return;
    }
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    acceptOrCancel(dialog);
}

} // namespace

ModalAnswer answerOpen(const QStringList &paths, Pick pick, const std::shared_ptr<QStringList> &returned)
{
    return ModalAnswer::to<QFileDialog>([paths, pick, returned](QFileDialog *dialog) {
        // Connected before answering so that the selection reaches returned; a cancelled dialog
        // leaves returned as it was.
        QObject::connect(dialog, &QFileDialog::filesSelected,
                         [returned](const QStringList &files) { *returned = files; });
        if (paths.isEmpty()) {
            dialog->reject();
            return;
        }
        const QString folder = QFileInfo(paths.first()).absolutePath();
        if (pick == Pick::SelectAll) {
            selectAllFiles(dialog, folder, paths.size());
            return;
        }
        dialog->setDirectory(folder);
        QStringList names;
        // Each name quoted and joined by spaces, as the dialog takes several files: a.tga and
        // b.tga become "a.tga" "b.tga".
        for (const QString &path : paths)
            names << QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
        nameField(dialog)->setText(names.join(QLatin1Char(' ')));
        acceptOrCancel(dialog);
    });
}

ModalAnswer answerSave(const QString &folder, const QString &name, const std::shared_ptr<SaveSeen> &seen)
{
    return ModalAnswer::to<QFileDialog>([folder, name, seen](QFileDialog *dialog) {
        QObject::connect(dialog, &QFileDialog::fileSelected,
                         [seen](const QString &file) { seen->returned = file; });
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        nameField(dialog)->setText(name);
        // refused is true only when the dialog stayed open and acceptOrCancel cancelled it.
        seen->refused = !acceptOrCancel(dialog);
    });
}

ModalAnswer answerByLooking(const std::shared_ptr<DialogSeen> &seen)
{
    return ModalAnswer::to<QFileDialog>([seen](QFileDialog *dialog) {
        seen->title = dialog->windowTitle();
        seen->filters = dialog->nameFilters();
        seen->selectedFilter = dialog->selectedNameFilter();
        seen->fileMode = dialog->fileMode();
        seen->acceptMode = dialog->acceptMode();
        seen->options = dialog->options();
        seen->parent = dialog->parentWidget();
        // What the dialog had in its name field when it came up.
        seen->typedName = nameField(dialog)->text();
        dialog->reject();
    });
}

ModalAnswer answerByClosing(const std::shared_ptr<QStringList> &titles)
{
    // QFileDialog and QMessageBox derive from QDialog, so this takes both.
    return ModalAnswer::to<QDialog>(
        [titles](QDialog *dialog) {
            *titles << dialog->windowTitle();
            dialog->reject();
        },
        ModalAnswer::Every);
}
