/*
 * Shows a real MainWindow and drives it for tests. The constructor finds each needed widget by
 * object name, then shows the window and waits for it to be exposed. Every action that opens a
 * dialog or box first sets up a ModalAnswer, handing it a shared_ptr that the answer fills with
 * what it saw. It then clicks the button with the mouse and copies the filled value out once the
 * click has returned. The getters read values straight from the widgets.
 */
#include "windowdriver.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace {

// A widget of the form by its object name; without it no test can drive
// the window, so none goes on.
template <typename T>
T *widget(MainWindow &window, const char *name)
{
    // qFatal ends the run, so later code never holds a null widget pointer.
    T *found = window.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("Kelmora's window has no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

// Indexed by int(Button), so the order must stay Open, Save, Create, as in the enum; the
// constructor and cameUp both rely on it.
const char *const ButtonNames[] = {"CB_Browse", "CB_Save", "CB_CreateTex"};

// A file dialog that did not come up: the button's slot is not connected
// to released(), or it opens something else first.
bool cameUp(const ModalAnswer &answer, WindowDriver::Button button)
{
    if (!answer.answered())
        qWarning("%s was clicked, but no file dialog came up, or something stood in its way",
                 ButtonNames[int(button)]);
    return answer.answered();
}

} // namespace

WindowDriver::WindowDriver()
    : m_frames(widget<QLineEdit>(m_window, "CE_Browse"))
    , m_destination(widget<QLineEdit>(m_window, "CE_Save"))
    , m_columns(widget<QSpinBox>(m_window, "CS_H"))
    , m_rows(widget<QSpinBox>(m_window, "CS_V"))
    , m_imageBar(widget<QProgressBar>(m_window, "CPbar_image"))
    , m_totalBar(widget<QProgressBar>(m_window, "CPbar_total"))
{
    for (int i = 0; i < 3; ++i)
        m_buttons[i] = widget<QPushButton>(m_window, ButtonNames[i]);
    m_window.show();
    // Stays false when the window is not exposed within QTest's timeout, and tests can check
    // exposed() before driving it.
    m_exposed = QTest::qWaitForWindowExposed(&m_window);
}

void WindowDriver::click(Button button)
{
    QTest::mouseClick(m_buttons[int(button)], Qt::LeftButton);
}

bool WindowDriver::open(const QStringList &paths, Pick pick, QStringList *returned)
{
    auto files = std::make_shared<QStringList>();
    const ModalAnswer answer = answerOpen(paths, pick, files);
    click(Button::Open);
    if (returned)
        *returned = *files;
    return cameUp(answer, Button::Open);
}

SaveSeen WindowDriver::save(const QString &folder, const QString &name, bool replace)
{
    auto seen = std::make_shared<SaveSeen>();
    auto question = std::make_shared<BoxSeen>();
    const ModalAnswer answer = answerSave(folder, name, seen);
    // Both answers are armed before the single click, so a replace question raised while saving
    // finds one ready; what that box showed lands in question and is copied into the result
    // afterwards.
    const ModalAnswer replacing = answerBoxes(replace ? QMessageBox::Yes : QMessageBox::No, question);
    click(Button::Save);
    seen->answered = cameUp(answer, Button::Save);
    seen->question = *question;
    return *seen;
}

bool WindowDriver::saveAs(const QString &path)
{
    const QFileInfo info(path);
    // For example, "/data/out/sheet.tga" is answered as folder "/data/out" and name "sheet.tga";
    // success also needs the destination field to show exactly that string.
    return save(info.absolutePath(), info.fileName()).answered && destination() == path;
}

DialogSeen WindowDriver::inspect(Button button)
{
    auto seen = std::make_shared<DialogSeen>();
    const ModalAnswer answer = answerByLooking(seen);
    click(button);
    seen->answered = cameUp(answer, button);
    return *seen;
}

void WindowDriver::setGrid(int columns, int rows)
{
    m_columns->setValue(columns);
    m_rows->setValue(rows);
}

void WindowDriver::setBars(int image, int total)
{
    m_imageBar->setValue(image);
    m_totalBar->setValue(total);
}

BoxSeen WindowDriver::create(const std::function<void()> &whileBoxOpen)
{
    auto seen = std::make_shared<BoxSeen>();
    const ModalAnswer answer = answerBoxes(QMessageBox::Ok, seen, whileBoxOpen);
    click(Button::Create);
    return *seen;
}

QString WindowDriver::framesText() const
{
    return m_frames->text();
}

QString WindowDriver::destination() const
{
    return m_destination->text();
}

int WindowDriver::columns() const
{
    return m_columns->value();
}

int WindowDriver::rows() const
{
    return m_rows->value();
}

int WindowDriver::imageBar() const
{
    return m_imageBar->value();
}

int WindowDriver::totalBar() const
{
    return m_totalBar->value();
}

QProgressBar *WindowDriver::bar(Bar bar) const
{
    return bar == Bar::Image ? m_imageBar : m_totalBar;
}
