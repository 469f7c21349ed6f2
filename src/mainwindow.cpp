/*
 * Drives the window's three commands: Open picks the frame files and, when their count is a
 * perfect square, sets both grid sides to its root; Save picks the destination, adding ".tga" when
 * the name lacks it; Create checks the grid and destination, has assembleSheet put the frames into
 * one sheet while reportProgress moves the two bars, then writes it with writeSheetFile. Create
 * reads m_frames, set by Open, and the save field's text, set by Save, so those two may come in
 * either order. Each failure ends the build with one error box, in plain text when it names a
 * file.
 */
#include "mainwindow.h"

#include "filereplacement.h"
#include "mainwindowform.h"
#include "sheetassembler.h"
#include "sheetwriter.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSpinBox>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The program's fixed messages, kept word for word; they name no file.
void showError(const QString &message)
{
    QMessageBox::critical(nullptr, QString::fromUtf8("Error"), message, QMessageBox::Ok,
                          QMessageBox::NoButton);
}

// A message that names a file is shown as plain text, so that a name
// such as "<i>a.tga" shows exactly as it is.
void showPlainError(const QString &message)
{
    // Built as an object rather than through QMessageBox::critical, since only an object lets the
    // text format be set before the box is shown.
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8("Error"), message, QMessageBox::Ok,
                    nullptr);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString quoted(const QString &path)
{
    // On Windows a path such as a/b.tga shows as "a\b.tga", quotes included; elsewhere its
    // separators stay as they are.
    return QString::fromUtf8("\"%1\"").arg(QDir::toNativeSeparators(path));
}

// The system's words for an errno value, after a colon; nothing when
// the system gave no reason.
QString reason(int error)
{
    // NotRegularFile is no system errno value, so strerror has no words for it and it gets its
    // own.
    if (error == NotRegularFile)
        return QString::fromUtf8(": It is not a regular file");
    // An error of 0 gives an empty string, so the message ends straight after the file name;
    // strerror's text is in the locale's encoding, hence fromLocal8Bit.
    return error ? QString::fromUtf8(": ") + QString::fromLocal8Bit(std::strerror(error)) : QString();
}

struct Message
{
    QString text;
    // True when text must go through showPlainError.
    bool plain; // names a file
};

// What a build that stopped tells the user.
Message messageFor(const SheetOutcome &outcome, const QStringList &frames)
{
    // outcome.frame indexes frames, which buildSheet passed in the same order as the paths; a
    // negative index leaves the name empty.
    const QString frame = outcome.frame >= 0 ? quoted(frames.at(outcome.frame)) : QString();
    switch (outcome.error) {
    // buildSheet asks only after an error, so None falls through to the empty, non-plain message.
    case SheetError::None:
        break;
    case SheetError::UnopenableFrame:
        // Both values go in one arg call, so a % sequence in a file name is not taken for the
        // second placeholder.
        return {QString::fromUtf8("Couldn't open %1%2.").arg(frame, reason(outcome.systemError)), true};
    case SheetError::UnreadableFrame:
        return {QString::fromUtf8("Couldn't read %1 as a TGA image.").arg(frame), true};
    case SheetError::Resolution:
        return {QString::fromUtf8("Make sure that all images have the exact same resolution."), false};
    case SheetError::Channels:
        return {QString::fromUtf8("%1 has another number of channels than the first image. "
                                  "All images must have the same number of channels.")
                    .arg(frame),
                true};
    case SheetError::TooLarge:
        return {QString::fromUtf8("The texture would be %1 x %2 pixels, too large for a TGA file "
                                  "(at most 65535 x 65535 pixels and 2 GB).")
                    .arg(outcome.sheetWidth)
                    .arg(outcome.sheetHeight),
                false};
    case SheetError::OutOfMemory:
        return {QString::fromUtf8("Exit. Couldn't allocate momory for TGAfile."), false};
    }
    return {QString(), false};
}

// Asks whether an existing file may be replaced, as the save dialog does.
bool confirmReplace(QWidget *window, const QString &name)
{
    QMessageBox box(QMessageBox::Warning, MainWindow::tr("Save File..."),
                    MainWindow::tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(name).fileName()),
                    QMessageBox::Yes | QMessageBox::No, window);
    // Enter answers No, so a file is replaced only when Yes is chosen.
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

void reportProgress(void *window, int image, int total)
{
    // window is the MainWindow that buildSheet handed to assembleSheet as its user pointer.
    static_cast<MainWindow *>(window)->setProgress(image, total);
}

} // namespace

int squareGridSide(int count)
{
    // Example: 16 gives root 4.0 and side 4, returned; 15 gives about 3.87 and side 3, which
    // differs, so 0; 0 gives 0 as well.
    const float root = float(std::sqrt(double(count)));
    const int side = int(root);
    return float(side) == root ? side : 0;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags())
    , m_form(new MainWindowForm)
{
    // buildForm creates the widgets and connects the on_ slots by name, so the slots below work
    // only after this call.
    m_form->buildForm(this);
}

MainWindow::~MainWindow()
{
    delete m_form;
}

void MainWindow::on_CB_Browse_released()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Open Files..."), QString(), tr("TGA-Files (*.tga);;All Files (*)"), nullptr,
        QFileDialog::Options());
    // A cancelled dialog returns no files: the previous frames and grid stay.
    if (files.isEmpty())
        return;
    m_frames = files;
    m_form->CE_Browse->setText(QString::number(m_frames.size(), 10).append(tr(" Files")));
    // Example: 9 files set H and V to 3; 10 files leave both as they were, for buildSheet to
    // check.
    if (const int side = squareGridSide(m_frames.size())) {
        m_form->CS_H->setValue(side);
        m_form->CS_V->setValue(side);
    }
}

void MainWindow::on_CB_Save_released()
{
    QString name = QFileDialog::getSaveFileName(
        this, tr("Save File..."), QString(), tr("TGA-Files (*.tga);;All Files (*)"), nullptr,
        QFileDialog::Options());
    if (name.isEmpty())
        return;
    // Example: "sheet.Tga" stays, since its last four characters upper-cased are ".TGA"; "sheet"
    // becomes "sheet.tga".
    if (name.right(4).toUpper().compare(QLatin1String(".TGA"), Qt::CaseSensitive) != 0) {
        name.append(QLatin1String(".tga"));
        // The dialog asked about the name without the suffix, if at all.
        if (QFileInfo::exists(name) && !confirmReplace(this, name))
            return;
    }
    // Only this field records the destination; Create reads it back.
    m_form->CE_Save->setText(name);
}

void MainWindow::on_CB_CreateTex_released()
{
    buildSheet(m_form->CE_Save->text());
}

void MainWindow::setProgress(int image, int total)
{
    m_form->CPbar_image->setValue(image);
    m_form->CPbar_total->setValue(total);
}

void MainWindow::buildSheet(const QString &destination)
{
    // Both bars go back to 0 first, so a stopped build never shows the last run's 100.
    setProgress(0, 0);
    const QString gridMessage = QString::fromUtf8("H and V should both be > than 0");
    const int columns = m_form->CS_H->value();
    if (columns <= 0) {
        showError(gridMessage);
        return;
    }
    const int rows = m_form->CS_V->value();
    if (rows <= 0) {
        showError(gridMessage);
        return;
    }
    const int frameCount = m_frames.size();
    // Example: 3 x 3 gives 9 cells, too few for 10 frames; more cells than frames is allowed.
    if (columns * rows < frameCount) {
        showError(QString::fromUtf8("You should have at least ") + QString::number(frameCount)
                  + QString::fromUtf8(" components. \n") + QString::fromUtf8("You have only H x V = ")
                  + QString::number(columns * rows));
        return;
    }
    if (destination.isEmpty()) {
        showError(QString::fromUtf8("No destination file. Please save the texture."));
        return;
    }

    // UTF-8 paths in m_frames order, which lets messageFor name a frame by its index.
    std::vector<std::string> paths;
    paths.reserve(size_t(frameCount));
    for (const QString &frame : m_frames)
        paths.push_back(frame.toUtf8().toStdString());

    bool written = false;
    int writeError = 0;
    {
        Sheet sheet;
        const SheetOutcome outcome = assembleSheet(paths, columns, rows, sheet, &reportProgress, this);
        if (outcome.error != SheetError::None) {
            const Message message = messageFor(outcome, m_frames);
            if (message.plain)
                showPlainError(message.text);
            else
                showError(message.text);
            return;
        }
        written = writeSheetFile(destination.toUtf8().constData(), sheet.width, sheet.height,
                                 sheet.channels, sheet.pixels) != 0;
        // errno is taken right after the write, before any other call can change it.
        writeError = errno;
    } // the sheet goes before any box opens
    if (!written) {
        showPlainError(QString::fromUtf8("Couldn't write the texture to %1%2.")
                           .arg(quoted(destination), reason(writeError)));
        return;
    }
    // The bars are set full only once the file was written.
    setProgress(100, 100);
}
