#include "mainwindow.h"
#include "modalanswer.h"

#include <QFile>
#include <QFileSystemModel>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Frame i is one pixel whose colour no other frame and no empty (grey)
// cell of a sheet shares.
struct Colour
{
    int blue, green, red;
    bool operator==(const Colour &other) const
    {
        return blue == other.blue && green == other.green && red == other.red;
    }
};

Colour frameColour(int i)
{
    return Colour{i & 0xff, (i >> 8) & 0xff, 1};
}

const Colour EmptyCell{128, 128, 128};

char *toString(const Colour &colour) // for QCOMPARE
{
    return QTest::toString(QString::fromLatin1("bgr(%1, %2, %3)")
                               .arg(colour.blue)
                               .arg(colour.green)
                               .arg(colour.red));
}

void writeFrame(const QString &path, int i)
{
    const Colour colour = frameColour(i);
    const char bytes[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0,
                          char(colour.blue), char(colour.green), char(colour.red)};
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes, sizeof bytes), qint64(sizeof bytes));
}

// Writes count frames named <prefix>00000.tga and so on into folder, with
// the colours of frames first, first + 1, ...; returns their paths in that
// order.
QStringList writeFrames(const QString &folder, int count, const QString &prefix = QStringLiteral("f"),
                        int first = 0)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths << QStringLiteral("%1/%2%3.tga").arg(folder, prefix).arg(i, 5, 10, QLatin1Char('0'));
        writeFrame(paths.last(), first + i);
    }
    return paths;
}

// The sheet file that a build wrote: 24-bit, rows from the bottom.
struct SheetRead
{
    int width = -1;
    int height = -1;
    QByteArray bytes;

    Colour at(int x, int y) const
    {
        const int offset = 18 + ((height - 1 - y) * width + x) * 3;
        return Colour{uchar(bytes[offset]), uchar(bytes[offset + 1]), uchar(bytes[offset + 2])};
    }
};

SheetRead readSheet(const QString &path)
{
    SheetRead sheet;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return sheet;
    sheet.bytes = file.readAll();
    if (sheet.bytes.size() < 18)
        return sheet;
    const auto byte = [&sheet](int i) { return int(uchar(sheet.bytes[i])); };
    sheet.width = byte(12) | byte(13) << 8;
    sheet.height = byte(14) | byte(15) << 8;
    return sheet;
}

// Accepts the dialog as filled in. One that refuses the answer and stays
// open is cancelled, so that a test fails instead of waiting for ever.
bool acceptOrCancel(QFileDialog *dialog)
{
    QMetaObject::invokeMethod(dialog, "accept");
    if (!dialog->isVisible())
        return true;
    dialog->reject();
    return false;
}

// Selects every file that the dialog lists, in its own (name) order, once
// it lists count of them, and accepts: the keyboard's select-all, for
// choices too big to type.
void selectAllFiles(QFileDialog *dialog, const QString &folder, int count)
{
    dialog->setDirectory(folder);
    auto *view = dialog->findChild<QListView *>(QStringLiteral("listView"));
    auto *model = dialog->findChild<QFileSystemModel *>();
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
    if (!listed) {
        dialog->reject();
        return;
    }
    view->setFocus();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    acceptOrCancel(dialog);
}

enum class Pick { TypeNames, SelectAll };

// Answers the next open dialog with paths (all in one folder; none
// cancels) and records what the dialog returned.
ModalAnswer<QFileDialog> answerOpen(const QStringList &paths, Pick pick,
                                    const std::shared_ptr<QStringList> &returned)
{
    return ModalAnswer<QFileDialog>([paths, pick, returned](QFileDialog *dialog) {
        QObject::connect(dialog, &QFileDialog::filesSelected,
                         [returned](const QStringList &files) { *returned = files; });
        if (paths.isEmpty()) {
            dialog->reject();
        } else if (pick == Pick::SelectAll) {
            selectAllFiles(dialog, QFileInfo(paths.first()).absolutePath(), paths.size());
        } else {
            dialog->setDirectory(QFileInfo(paths.first()).absolutePath());
            QStringList names;
            for (const QString &path : paths)
                names << QLatin1Char('"') + QFileInfo(path).fileName() + QLatin1Char('"');
            dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))
                ->setText(names.join(QLatin1Char(' ')));
            acceptOrCancel(dialog);
        }
    });
}

struct SaveSeen
{
    bool answered = false;
    QString returned; // by the dialog
    bool refused = false; // the dialog stayed open and was cancelled
};

// Types name into the next save dialog in folder (an empty name cancels).
ModalAnswer<QFileDialog> answerSave(const QString &folder, const QString &name,
                                    const std::shared_ptr<SaveSeen> &seen)
{
    return ModalAnswer<QFileDialog>([folder, name, seen](QFileDialog *dialog) {
        QObject::connect(dialog, &QFileDialog::fileSelected,
                         [seen](const QString &file) { seen->returned = file; });
        if (name.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
        seen->refused = !acceptOrCancel(dialog);
    });
}

// Answers the save dialog's own question about an existing file.
ModalAnswer<QMessageBox> answerOverwrite(QMessageBox::StandardButton answer,
                                         const std::shared_ptr<BoxSeen> &seen)
{
    return ModalAnswer<QMessageBox>([answer, seen](QMessageBox *box) {
        seen->title = box->windowTitle();
        seen->text = box->text();
        ++seen->count;
        box->button(answer)->click();
    });
}

// The real window, driven through its buttons.
struct Window
{
    MainWindow window;
    QLineEdit *frames = window.findChild<QLineEdit *>(QStringLiteral("CE_Browse"));
    QLineEdit *destination = window.findChild<QLineEdit *>(QStringLiteral("CE_Save"));
    QSpinBox *columns = window.findChild<QSpinBox *>(QStringLiteral("CS_H"));
    QSpinBox *rows = window.findChild<QSpinBox *>(QStringLiteral("CS_V"));

    void release(const char *button)
    {
        window.findChild<QPushButton *>(QString::fromLatin1(button))->click();
    }

    // "Open", answered with paths (none cancels); false when no dialog came.
    bool open(const QStringList &paths, QStringList *returned = nullptr,
              Pick pick = Pick::TypeNames)
    {
        auto files = std::make_shared<QStringList>();
        auto answer = answerOpen(paths, pick, files);
        release("CB_Browse");
        if (returned)
            *returned = *files;
        return answer.answered();
    }

    // "Save", answered with name in folder (empty cancels).
    SaveSeen save(const QString &folder, const QString &name)
    {
        auto seen = std::make_shared<SaveSeen>();
        auto answer = answerSave(folder, name, seen);
        release("CB_Save");
        seen->answered = answer.answered();
        return *seen;
    }

    // "Create"; returns the error box it showed, if any.
    BoxSeen create()
    {
        auto seen = std::make_shared<BoxSeen>();
        {
            auto answer = readBox(seen);
            release("CB_CreateTex");
        }
        return *seen;
    }
};

QVector<int> range(int first, int count)
{
    QVector<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers << first + i;
    return numbers;
}

// Builds a columns x rows sheet from the window's frame list into
// folder/sheet.tga and checks that cell i holds the colour of frame
// number frames[i], and that every other cell stayed empty: the list held
// exactly those frames in that order.
void verifySheet(Window &w, const QString &folder, int columns, int rows, const QVector<int> &frames)
{
    const QString sheetPath = folder + QStringLiteral("/sheet.tga");
    QFile::remove(sheetPath);
    if (w.destination->text() != sheetPath)
        QVERIFY(w.save(folder, QStringLiteral("sheet.tga")).answered);
    QCOMPARE(w.destination->text(), sheetPath);
    w.columns->setValue(columns);
    w.rows->setValue(rows);
    const BoxSeen box = w.create();
    QCOMPARE(box.text, QString());
    const SheetRead sheet = readSheet(sheetPath);
    QCOMPARE(sheet.width, frames.isEmpty() ? 0 : columns);
    QCOMPARE(sheet.height, frames.isEmpty() ? 0 : rows);
    QCOMPARE(sheet.bytes.size(), 18 + sheet.width * sheet.height * 3);
    for (int cell = 0; cell < sheet.width * sheet.height; ++cell)
        QCOMPARE(sheet.at(cell % columns, cell / columns),
                 cell < frames.size() ? frameColour(frames.at(cell)) : EmptyCell);
}

QString countMessage(int frames, int cells)
{
    return QStringLiteral("You should have at least %1 components. \nYou have only H x V = %2")
        .arg(frames)
        .arg(cells);
}

// How a file dialog looked when it opened; it is then cancelled.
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

DialogSeen inspectDialog(Window &w, const char *button)
{
    auto seen = std::make_shared<DialogSeen>();
    auto answer = ModalAnswer<QFileDialog>([seen](QFileDialog *dialog) {
        seen->title = dialog->windowTitle();
        seen->filters = dialog->nameFilters();
        seen->selectedFilter = dialog->selectedNameFilter();
        seen->fileMode = dialog->fileMode();
        seen->acceptMode = dialog->acceptMode();
        seen->options = dialog->options();
        seen->parent = dialog->parentWidget();
        seen->typedName = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        dialog->reject();
    });
    w.release(button);
    seen->answered = answer.answered();
    return *seen;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void chooseFrames_data();
    void chooseFrames();
    void cancelBeforeAnyChoice();
    void cancelAfterChoice();
    void secondChoiceReplacesFirst();
    void gridSetByHand();
    void dialogArguments();
    void chooseDestination_data();
    void chooseDestination();
    void cancelKeepsDestination();
    void overwriteQuestion();
    void squareGridSideOfEveryCount();
};

void TestMainWindow::chooseFrames_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("side"); // both boxes after the choice; 0 = left alone
    QTest::addColumn<int>("buildColumns");
    QTest::addColumn<int>("buildRows");

    QTest::newRow("1") << 1 << "1 Files" << 1 << 1 << 1;
    QTest::newRow("2") << 2 << "2 Files" << 0 << 2 << 1;
    QTest::newRow("4") << 4 << "4 Files" << 2 << 2 << 2;
    QTest::newRow("9") << 9 << "9 Files" << 3 << 3 << 3;
    QTest::newRow("10") << 10 << "10 Files" << 0 << 4 << 3;
    QTest::newRow("100") << 100 << "100 Files" << 10 << 10 << 10;
    QTest::newRow("10000") << 10000 << "10000 Files" << 99 << 99 << 99;
}

void TestMainWindow::chooseFrames()
{
    QFETCH(int, count);
    QFETCH(QString, shown);
    QFETCH(int, side);
    QFETCH(int, buildColumns);
    QFETCH(int, buildRows);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList chosen = writeFrames(dir.path(), count);
    QVector<int> order = range(0, count);
    // Typing thousands of names makes the dialog crawl; a big choice is
    // the list's select-all instead, which keeps the names' order.
    const Pick pick = count > 100 ? Pick::SelectAll : Pick::TypeNames;
    if (pick == Pick::TypeNames) {
        // an order of the user's, not of the names
        std::reverse(chosen.begin(), chosen.end());
        std::reverse(order.begin(), order.end());
    }

    Window w;
    QStringList returned;
    QVERIFY(w.open(chosen, &returned, pick));
    QCOMPARE(returned, chosen);
    QCOMPARE(w.frames->text(), shown);
    QCOMPARE(w.columns->value(), side);
    QCOMPARE(w.rows->value(), side);

    if (buildColumns * buildRows >= count) {
        verifySheet(w, dir.path(), buildColumns, buildRows, order);
    } else {
        const BoxSeen box = w.create();
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, countMessage(count, buildColumns * buildRows));
    }
}

void TestMainWindow::cancelBeforeAnyChoice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Window w;
    QStringList returned;
    QVERIFY(w.open({}, &returned));
    QCOMPARE(returned, QStringList());
    QCOMPARE(w.frames->text(), QString());
    QCOMPARE(w.columns->value(), 0);
    QCOMPARE(w.rows->value(), 0);
    // still no frames: the build writes an empty sheet
    verifySheet(w, dir.path(), 1, 1, {});
}

void TestMainWindow::cancelAfterChoice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList frames = writeFrames(dir.path(), 4);
    Window w;
    QVERIFY(w.open({frames[2], frames[0], frames[3], frames[1]}));
    QCOMPARE(w.columns->value(), 2);
    w.columns->setValue(3);

    QVERIFY(w.open({}));
    QCOMPARE(w.frames->text(), QStringLiteral("4 Files"));
    QCOMPARE(w.columns->value(), 3);
    QCOMPARE(w.rows->value(), 2);
    verifySheet(w, dir.path(), 3, 2, {2, 0, 3, 1});
}

void TestMainWindow::secondChoiceReplacesFirst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList nine = writeFrames(dir.path(), 9, QStringLiteral("a"), 0);
    QStringList ten = writeFrames(dir.path(), 10, QStringLiteral("b"), 100);
    Window w;
    QVERIFY(w.open(nine));
    QCOMPARE(w.frames->text(), QStringLiteral("9 Files"));
    QCOMPARE(w.columns->value(), 3);
    QCOMPARE(w.rows->value(), 3);

    QVERIFY(w.open(ten));
    QCOMPARE(w.frames->text(), QStringLiteral("10 Files"));
    QCOMPARE(w.columns->value(), 3);
    QCOMPARE(w.rows->value(), 3);
    const BoxSeen box = w.create();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, countMessage(10, 9));
    verifySheet(w, dir.path(), 5, 2, range(100, 10));
    if (QTest::currentTestFailed())
        return;

    // the same files again, in another order
    std::reverse(ten.begin(), ten.end());
    QVERIFY(w.open(ten));
    QCOMPARE(w.frames->text(), QStringLiteral("10 Files"));
    QVector<int> reversed = range(100, 10);
    std::reverse(reversed.begin(), reversed.end());
    verifySheet(w, dir.path(), 5, 2, reversed);
}

void TestMainWindow::gridSetByHand()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Window w;
    w.columns->setValue(5);
    w.rows->setValue(2);

    QVERIFY(w.open(writeFrames(dir.path(), 15, QStringLiteral("a"))));
    QCOMPARE(w.frames->text(), QStringLiteral("15 Files"));
    QCOMPARE(w.columns->value(), 5);
    QCOMPARE(w.rows->value(), 2);

    QVERIFY(w.open(writeFrames(dir.path(), 16, QStringLiteral("b"))));
    QCOMPARE(w.frames->text(), QStringLiteral("16 Files"));
    QCOMPARE(w.columns->value(), 4);
    QCOMPARE(w.rows->value(), 4);
}

void TestMainWindow::dialogArguments()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList filters{QStringLiteral("TGA-Files (*.tga)"), QStringLiteral("All Files (*)")};
    Window w;
    // a second dialog offers nothing of the first choice
    for (int round = 0; round < 2; ++round) {
        const DialogSeen open = inspectDialog(w, "CB_Browse");
        QVERIFY(open.answered);
        QCOMPARE(open.title, QStringLiteral("Open Files..."));
        QCOMPARE(open.filters, filters);
        QCOMPARE(open.selectedFilter, filters.first());
        QCOMPARE(open.fileMode, QFileDialog::ExistingFiles);
        QCOMPARE(open.acceptMode, QFileDialog::AcceptOpen);
        QCOMPARE(open.options, QFileDialog::Options());
        QCOMPARE(open.parent, &w.window);
        QCOMPARE(open.typedName, QString());

        const DialogSeen save = inspectDialog(w, "CB_Save");
        QVERIFY(save.answered);
        QCOMPARE(save.title, QStringLiteral("Save File..."));
        QCOMPARE(save.filters, filters);
        QCOMPARE(save.selectedFilter, filters.first());
        QCOMPARE(save.fileMode, QFileDialog::AnyFile);
        QCOMPARE(save.acceptMode, QFileDialog::AcceptSave);
        QCOMPARE(save.options, QFileDialog::Options());
        QCOMPARE(save.parent, &w.window);
        QCOMPARE(save.typedName, QString());

        QVERIFY(w.open(writeFrames(dir.path(), 2)));
        QVERIFY(w.save(dir.path(), QStringLiteral("offered.tga")).answered);
        QCOMPARE(w.destination->text(), dir.path() + QStringLiteral("/offered.tga"));
    }
}

void TestMainWindow::chooseDestination_data()
{
    QTest::addColumn<QString>("folder"); // below the temporary folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("appended");

    QTest::newRow("a.TGA") << "" << "a.TGA" << false;
    QTest::newRow("a.tga") << "" << "a.tga" << false;
    QTest::newRow("a.Tga") << "" << "a.Tga" << false;
    QTest::newRow("a.tg") << "" << "a.tg" << true;
    QTest::newRow("abc") << "" << "abc" << true;
    QTest::newRow("x.tga.png") << "" << "x.tga.png" << true;
    QTest::newRow(".tga") << "" << ".tga" << false;
    QTest::newRow("tga") << "" << "tga" << true;
    QTest::newRow("in.tga/sheet") << "in.tga" << "sheet" << true;
}

void TestMainWindow::chooseDestination()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, appended);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.path();
    if (!folder.isEmpty()) {
        QVERIFY(QDir(path).mkdir(folder));
        path += QLatin1Char('/') + folder;
    }
    const QString chosen = path + QLatin1Char('/') + name;

    Window w;
    const SaveSeen save = w.save(path, name);
    QVERIFY(save.answered);
    QCOMPARE(save.returned, chosen);
    QCOMPARE(w.destination->text(), appended ? chosen + QStringLiteral(".tga") : chosen);
    // only named, nothing written yet
    QVERIFY(!QFile::exists(chosen));
    QVERIFY(!QFile::exists(w.destination->text()));
}

void TestMainWindow::cancelKeepsDestination()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Window w;
    QVERIFY(w.save(dir.path(), QString()).answered);
    QCOMPARE(w.destination->text(), QString());

    QVERIFY(w.save(dir.path(), QStringLiteral("a.tg")).answered);
    const QString destination = dir.path() + QStringLiteral("/a.tg.tga");
    QCOMPARE(w.destination->text(), destination);
    QVERIFY(w.save(dir.path(), QString()).answered);
    QCOMPARE(w.destination->text(), destination);

    // and builds go on using it
    const QStringList frames = writeFrames(dir.path(), 1);
    QVERIFY(w.open(frames));
    for (int build = 0; build < 2; ++build) {
        QFile::remove(destination);
        QCOMPARE(w.create().count, 0);
        QCOMPARE(readSheet(destination).width, 1);
        QCOMPARE(w.destination->text(), destination);
    }
}

void TestMainWindow::overwriteQuestion()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.path() + QStringLiteral("/old.tga");
    const QString other = dir.path() + QStringLiteral("/other.TGA");
    for (const QString &path : {old, other}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("keep"), qint64(4));
    }

    Window w;
    auto yes = std::make_shared<BoxSeen>();
    {
        auto answer = answerOverwrite(QMessageBox::Yes, yes);
        const SaveSeen save = w.save(dir.path(), QStringLiteral("old.tga"));
        QVERIFY(save.answered);
        QVERIFY(!save.refused);
    }
    QCOMPARE(yes->count, 1);
    QCOMPARE(yes->title, QStringLiteral("Save File..."));
    QCOMPARE(yes->text, QStringLiteral("old.tga already exists.\nDo you want to replace it?"));
    QCOMPARE(w.destination->text(), old);

    // No keeps the dialog open; the user then cancels it
    auto no = std::make_shared<BoxSeen>();
    {
        auto answer = answerOverwrite(QMessageBox::No, no);
        const SaveSeen save = w.save(dir.path(), QStringLiteral("other.TGA"));
        QVERIFY(save.answered);
        QVERIFY(save.refused);
    }
    QCOMPARE(no->count, 1);
    QCOMPARE(no->text, QStringLiteral("other.TGA already exists.\nDo you want to replace it?"));
    QCOMPARE(w.destination->text(), old);

    // choosing replaces nothing on disk
    for (const QString &path : {old, other}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }
}

void TestMainWindow::squareGridSideOfEveryCount()
{
    const int last = 4096 * 4096;
    int root = 0;
    for (int n = 1; n <= last; ++n) {
        while ((root + 1) * (root + 1) <= n)
            ++root;
        const int expected = root * root == n ? root : 0;
        const int side = squareGridSide(n);
        if (side != expected)
            QFAIL(qPrintable(QStringLiteral("squareGridSide(%1) is %2, not %3")
                                 .arg(n)
                                 .arg(side)
                                 .arg(expected)));
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
