/*
 * Drives the main window through WindowDriver as a user would, with real files in temporary
 * folders. One-pixel TGA frames are chosen through the open dialog and a destination is named
 * through the save dialog. The built sheet is then read back with ImageMagick. Each frame's colour
 * encodes its number, so the colours of a sheet's cells show which frames were placed and in what
 * order. The window keeps its frame list, grid and destination between calls, so several tests
 * chain opens, cancels, saves and builds on one WindowDriver and check what carries over.
 */
#include "mainwindow.h"
#include "tgafixture.h"
#include "windowdriver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// Registering the enum as a metatype is what lets dialogArguments_data use WindowDriver::Button as
// a QTest data column.
Q_DECLARE_METATYPE(WindowDriver::Button)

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
    // Blue takes the low byte of i and green the next byte, so frames 0 to 65535 all differ; i =
    // 300 gives blue 44, green 1, red 1. Red is always 1, which keeps every frame apart from
    // EmptyCell's 128.
    return Colour{i & 0xff, (i >> 8) & 0xff, 1};
}

const Colour EmptyCell{128, 128, 128};

// QCOMPARE finds this overload by argument-dependent lookup and frees the buffer it returns, hence
// building it with QTest::toString rather than returning a local.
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
    // tga::solid takes its channels as red, green, blue, the reverse of Colour's field order.
    const tga::Image pixel =
        tga::solid(1, 1, {uchar(colour.red), uchar(colour.green), uchar(colour.blue)});
    // On failure QVERIFY2 returns from this helper only; the calling test records the failure and
    // keeps running.
    QVERIFY2(tga::writeFile(path, tga::encode(pixel, tga::Format(2, 24)).bytes), qPrintable(path));
}

// Writes count frames named <prefix>00000.tga and so on into folder, with
// the colours of frames first, first + 1, ...; returns their paths in that
// order.
QStringList writeFrames(const QString &folder, int count, const QString &prefix = QStringLiteral("f"),
                        int first = 0)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        // Five-digit zero padding makes names sort in frame order: prefix "f" and i = 7 give
        // folder/f00007.tga.
        paths << QStringLiteral("%1/%2%3.tga").arg(folder, prefix).arg(i, 5, 10, QLatin1Char('0'));
        writeFrame(paths.last(), first + i);
    }
    return paths;
}

// The colour of a sheet's pixel as ImageMagick reads it.
Colour colourAt(const tga::Image &sheet, int x, int y)
{
    const unsigned char *pixel = sheet.pixel(x, y);
    return Colour{pixel[2], pixel[1], pixel[0]};
}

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
void verifySheet(WindowDriver &w, const QString &folder, int columns, int rows, const QVector<int> &frames)
{
    const QString sheetPath = folder + QStringLiteral("/sheet.tga");
    // Removing an earlier sheet means a build that writes nothing cannot pass on a stale file.
    QFile::remove(sheetPath);
    // The window keeps its destination between builds, so the save dialog is only driven when the
    // destination is something else.
    if (w.destination() != sheetPath)
        QVERIFY(w.save(folder, QStringLiteral("sheet.tga")).answered);
    QCOMPARE(w.destination(), sheetPath);
    w.setGrid(columns, rows);
    // An empty box text means the build showed no message.
    const BoxSeen box = w.create();
    QCOMPARE(box.text, QString());
    const QByteArray bytes = tga::fileBytes(sheetPath);
    if (frames.isEmpty()) {
        // A header of 0 x 0 pixels alone, which ImageMagick does not read.
        QCOMPARE(bytes.size(), 18);
        // The four bytes from tga::Width hold the width and the height, both zero.
        QCOMPARE(bytes.mid(tga::Width, 4), QByteArray(4, '\0'));
        return;
    }
    QString error;
    const tga::Image sheet = tga::readWithImageMagick(sheetPath, &error);
    QVERIFY2(sheet.width > 0, qPrintable(error));
    QCOMPARE(sheet.width, columns);
    QCOMPARE(sheet.height, rows);
    // Three bytes per pixel with nothing after the pixels: a 5 x 2 sheet must be 18 + 30 = 48
    // bytes.
    QCOMPARE(bytes.size(), 18 + sheet.width * sheet.height * 3);
    // Cells run row by row: with 5 columns, cell 7 is x = 2, y = 1. Cells past the last frame must
    // keep the empty grey.
    for (int cell = 0; cell < sheet.width * sheet.height; ++cell)
        QCOMPARE(colourAt(sheet, cell % columns, cell / columns),
                 cell < frames.size() ? frameColour(frames.at(cell)) : EmptyCell);
}

QString countMessage(int frames, int cells)
{
    // The text, including the space before the line break, has to match the window's message
    // exactly.
    return QStringLiteral("You should have at least %1 components. \nYou have only H x V = %2")
        .arg(frames)
        .arg(cells);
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
    void dialogArguments_data();
    void dialogArguments();
    void chooseDestination_data();
    void chooseDestination();
    void cancelKeepsDestination();
    void overwriteQuestion();
    void suffixedNameAsksBeforeReplacing_data();
    void suffixedNameAsksBeforeReplacing();
    void squareGridSideOfEveryCount();
};

void TestMainWindow::chooseFrames_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("shown");
    // Rows with side 0 have counts that are not perfect squares, so the boxes keep their earlier
    // values.
    QTest::addColumn<int>("side"); // both boxes after the choice; 0 = left alone
    QTest::addColumn<int>("buildColumns");
    QTest::addColumn<int>("buildRows");

    QTest::newRow("1") << 1 << "1 Files" << 1 << 1 << 1;
    QTest::newRow("2") << 2 << "2 Files" << 0 << 2 << 1;
    QTest::newRow("4") << 4 << "4 Files" << 2 << 2 << 2;
    QTest::newRow("9") << 9 << "9 Files" << 3 << 3 << 3;
    QTest::newRow("10") << 10 << "10 Files" << 0 << 4 << 3;
    QTest::newRow("100") << 100 << "100 Files" << 10 << 10 << 10;
    // 99 x 99 = 9801 cells is fewer than 10000 frames, so this row takes the error branch of
    // chooseFrames.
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

    WindowDriver w;
    QStringList returned;
    QVERIFY(w.open(chosen, pick, &returned));
    QCOMPARE(returned, chosen);
    QCOMPARE(w.framesText(), shown);
    QCOMPARE(w.columns(), side);
    QCOMPARE(w.rows(), side);

    // For the 10 row a 4 x 3 grid gives 12 cells, so the sheet holds frames 9 down to 0 followed
    // by two empty cells. For 10000, 9801 < 10000 and the build must refuse with the count
    // message.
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
    WindowDriver w;
    QStringList returned;
    // An empty list is a cancelled dialog.
    QVERIFY(w.open({}, Pick::TypeNames, &returned));
    QCOMPARE(returned, QStringList());
    QCOMPARE(w.framesText(), QString());
    QCOMPARE(w.columns(), 0);
    QCOMPARE(w.rows(), 0);
    // still no frames: the build writes an empty sheet
    verifySheet(w, dir.path(), 1, 1, {});
}

void TestMainWindow::cancelAfterChoice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList frames = writeFrames(dir.path(), 4);
    WindowDriver w;
    QVERIFY(w.open({frames[2], frames[0], frames[3], frames[1]}));
    QCOMPARE(w.columns(), 2);
    // Only the columns change by hand; the rows stay at 2.
    w.setGrid(3, w.rows());

    // Cancelling leaves both the frame list and the grid set by hand, so a 3 x 2 build holds
    // frames 2, 0, 3, 1 and two empty cells.
    QVERIFY(w.open({}));
    QCOMPARE(w.framesText(), QStringLiteral("4 Files"));
    QCOMPARE(w.columns(), 3);
    QCOMPARE(w.rows(), 2);
    verifySheet(w, dir.path(), 3, 2, {2, 0, 3, 1});
}

void TestMainWindow::secondChoiceReplacesFirst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList nine = writeFrames(dir.path(), 9, QStringLiteral("a"), 0);
    QStringList ten = writeFrames(dir.path(), 10, QStringLiteral("b"), 100);
    WindowDriver w;
    QVERIFY(w.open(nine));
    QCOMPARE(w.framesText(), QStringLiteral("9 Files"));
    QCOMPARE(w.columns(), 3);
    QCOMPARE(w.rows(), 3);

    // Ten is not a perfect square, so the grid stays 3 x 3 from the nine frames and 10 frames no
    // longer fit.
    QVERIFY(w.open(ten));
    QCOMPARE(w.framesText(), QStringLiteral("10 Files"));
    QCOMPARE(w.columns(), 3);
    QCOMPARE(w.rows(), 3);
    const BoxSeen box = w.create();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, countMessage(10, 9));
    // Colours 100 to 109 in every filled cell show that none of the first nine frames stayed in
    // the list.
    verifySheet(w, dir.path(), 5, 2, range(100, 10));
    // verifySheet's checks return only from the helper, so the test stops here itself rather than
    // piling more failures onto the first.
    if (QTest::currentTestFailed())
        return;

    // the same files again, in another order
    std::reverse(ten.begin(), ten.end());
    QVERIFY(w.open(ten));
    QCOMPARE(w.framesText(), QStringLiteral("10 Files"));
    QVector<int> reversed = range(100, 10);
    std::reverse(reversed.begin(), reversed.end());
    verifySheet(w, dir.path(), 5, 2, reversed);
}

void TestMainWindow::gridSetByHand()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WindowDriver w;
    // The grid is set before any frames are chosen.
    w.setGrid(5, 2);

    QVERIFY(w.open(writeFrames(dir.path(), 15, QStringLiteral("a"))));
    QCOMPARE(w.framesText(), QStringLiteral("15 Files"));
    // Fifteen is not square, so the values set by hand survive the choice.
    QCOMPARE(w.columns(), 5);
    QCOMPARE(w.rows(), 2);

    QVERIFY(w.open(writeFrames(dir.path(), 16, QStringLiteral("b"))));
    QCOMPARE(w.framesText(), QStringLiteral("16 Files"));
    // Sixteen is square, so its side 4 overrides the 5 x 2 set by hand.
    QCOMPARE(w.columns(), 4);
    QCOMPARE(w.rows(), 4);
}

void TestMainWindow::dialogArguments_data()
{
    QTest::addColumn<WindowDriver::Button>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QFileDialog::FileMode>("fileMode");
    QTest::addColumn<QFileDialog::AcceptMode>("acceptMode");

    QTest::newRow("Open") << WindowDriver::Button::Open << "Open Files..." << QFileDialog::ExistingFiles
                          << QFileDialog::AcceptOpen;
    QTest::newRow("Save") << WindowDriver::Button::Save << "Save File..." << QFileDialog::AnyFile
                          << QFileDialog::AcceptSave;
}

void TestMainWindow::dialogArguments()
{
    QFETCH(WindowDriver::Button, button);
    QFETCH(QString, title);
    QFETCH(QFileDialog::FileMode, fileMode);
    QFETCH(QFileDialog::AcceptMode, acceptMode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList filters{QStringLiteral("TGA-Files (*.tga)"), QStringLiteral("All Files (*)")};
    WindowDriver w;
    // a second dialog offers nothing of the first choice
    for (int round = 0; round < 2; ++round) {
        const DialogSeen dialog = w.inspect(button);
        QVERIFY(dialog.answered);
        QCOMPARE(dialog.title, title);
        QCOMPARE(dialog.filters, filters);
        QCOMPARE(dialog.selectedFilter, filters.first());
        QCOMPARE(dialog.fileMode, fileMode);
        QCOMPARE(dialog.acceptMode, acceptMode);
        QCOMPARE(dialog.options, QFileDialog::Options());
        // Both dialogs must be parented to the window itself.
        QCOMPARE(dialog.parent, &w.window());
        QCOMPARE(dialog.typedName, QString());

        QVERIFY(w.open(writeFrames(dir.path(), 2)));
        QVERIFY(w.save(dir.path(), QStringLiteral("offered.tga")).answered);
        QCOMPARE(w.destination(), dir.path() + QStringLiteral("/offered.tga"));
    }
}

void TestMainWindow::chooseDestination_data()
{
    QTest::addColumn<QString>("folder"); // below the temporary folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("appended");

    // ".tga" is appended unless the name already ends in it, in any letter case. A bare ".tga"
    // counts as ending in it, while "tga" without the dot and "x.tga.png" do not.
    QTest::newRow("a.TGA") << "" << "a.TGA" << false;
    QTest::newRow("a.tga") << "" << "a.tga" << false;
    QTest::newRow("a.Tga") << "" << "a.Tga" << false;
    QTest::newRow("a.tg") << "" << "a.tg" << true;
    QTest::newRow("abc") << "" << "abc" << true;
    QTest::newRow("x.tga.png") << "" << "x.tga.png" << true;
    QTest::newRow(".tga") << "" << ".tga" << false;
    QTest::newRow("tga") << "" << "tga" << true;
    // A folder ending in .tga does not count; only the file name is looked at.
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

    WindowDriver w;
    const SaveSeen save = w.save(path, name);
    QVERIFY(save.answered);
    // The dialog's own answer is the name as typed; only the window's destination gets the suffix.
    QCOMPARE(save.returned, chosen);
    QCOMPARE(w.destination(), appended ? chosen + QStringLiteral(".tga") : chosen);
    // only named, nothing written yet
    QVERIFY(!QFile::exists(chosen));
    QVERIFY(!QFile::exists(w.destination()));
}

void TestMainWindow::cancelKeepsDestination()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WindowDriver w;
    // An empty name is a cancelled dialog, which leaves a fresh window with no destination.
    QVERIFY(w.save(dir.path(), QString()).answered);
    QCOMPARE(w.destination(), QString());

    QVERIFY(w.save(dir.path(), QStringLiteral("a.tg")).answered);
    const QString destination = dir.path() + QStringLiteral("/a.tg.tga");
    QCOMPARE(w.destination(), destination);
    QVERIFY(w.save(dir.path(), QString()).answered);
    QCOMPARE(w.destination(), destination);

    // and builds go on using it
    const QStringList frames = writeFrames(dir.path(), 1);
    QVERIFY(w.open(frames));
    for (int build = 0; build < 2; ++build) {
        QFile::remove(destination);
        // A count of 0 means no message box. One frame gives a 1 x 1 grid, so each build rewrites
        // a one-pixel sheet at the kept destination.
        QCOMPARE(w.create().count, 0);
        QCOMPARE(tga::readWithImageMagick(destination).width, 1);
        QCOMPARE(w.destination(), destination);
    }
}

void TestMainWindow::overwriteQuestion()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString old = dir.path() + QStringLiteral("/old.tga");
    const QString other = dir.path() + QStringLiteral("/other.TGA");
    for (const QString &path : {old, other})
        QVERIFY(tga::writeBytes(path, "keep"));

    WindowDriver w;
    const SaveSeen yes = w.save(dir.path(), QStringLiteral("old.tga"), true);
    QVERIFY(yes.answered);
    QVERIFY(!yes.refused);
    // Exactly one question is asked, with the dialog's title, and Yes takes the name as the
    // destination.
    QCOMPARE(yes.question.count, 1);
    QCOMPARE(yes.question.title, QStringLiteral("Save File..."));
    QCOMPARE(yes.question.text, QStringLiteral("old.tga already exists.\nDo you want to replace it?"));
    QCOMPARE(w.destination(), old);

    // No keeps the dialog open; the user then cancels it
    const SaveSeen no = w.save(dir.path(), QStringLiteral("other.TGA"), false);
    QVERIFY(no.answered);
    QVERIFY(no.refused);
    QCOMPARE(no.question.count, 1);
    QCOMPARE(no.question.text, QStringLiteral("other.TGA already exists.\nDo you want to replace it?"));
    // After the refusal and the cancel, the earlier destination stays.
    QCOMPARE(w.destination(), old);

    // choosing replaces nothing on disk
    for (const QString &path : {old, other})
        QCOMPARE(tga::fileBytes(path), QByteArray("keep"));
}

void TestMainWindow::suffixedNameAsksBeforeReplacing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("existing"); // files in the folder
    QTest::addColumn<bool>("replace");         // the answer to every question
    QTest::addColumn<QStringList>("asked");    // about these names, in turn
    QTest::addColumn<QString>("destination");  // empty: the earlier one stays

    const QStringList none;
    QTest::newRow("sheet, sheet.tga there, Yes")
        << "sheet" << QStringList{"sheet.tga"} << true << QStringList{"sheet.tga"} << "sheet.tga";
    QTest::newRow("sheet, sheet.tga there, No")
        << "sheet" << QStringList{"sheet.tga"} << false << QStringList{"sheet.tga"} << "";
    // Both names exist, so the dialog asks about sheet2 and then the window asks about sheet2.tga.
    QTest::newRow("sheet2, sheet2 and sheet2.tga there, Yes")
        << "sheet2" << QStringList{"sheet2", "sheet2.tga"} << true << QStringList{"sheet2", "sheet2.tga"}
        << "sheet2.tga";
    QTest::newRow("sheet2, sheet2 and sheet2.tga there, No to the dialog")
        << "sheet2" << QStringList{"sheet2", "sheet2.tga"} << false << QStringList{"sheet2"} << "";
    QTest::newRow("sheet, only sheet there")
        << "sheet" << QStringList{"sheet"} << true << QStringList{"sheet"} << "sheet.tga";
    QTest::newRow("sheet.TGA there: the dialog asks alone")
        << "sheet.TGA" << QStringList{"sheet.TGA", "sheet.TGA.tga"} << true << QStringList{"sheet.TGA"}
        << "sheet.TGA";
    QTest::newRow("new, nothing there") << "new" << none << true << none << "new.tga";
}

// The dialog asks about the name as typed; when ".tga" is appended to it,
// the window asks the same about the name that will be written.
void TestMainWindow::suffixedNameAsksBeforeReplacing()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, existing);
    QFETCH(bool, replace);
    QFETCH(QStringList, asked);
    QFETCH(QString, destination);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString &name : existing)
        QVERIFY(tga::writeBytes(dir.filePath(name), "keep"));
    WindowDriver w;
    // An earlier destination is set so that a refused question can be seen to leave it in place.
    QVERIFY(w.saveAs(dir.filePath(QStringLiteral("earlier.tga"))));

    const SaveSeen save = w.save(dir.path(), typed, replace);
    QVERIFY(save.answered);
    QStringList questions;
    for (const QString &name : asked)
        questions << name + QStringLiteral(" already exists.\nDo you want to replace it?");
    QCOMPARE(save.question.texts, questions);
    // The question details are checked only when every question came from the window, which is
    // when the typed name itself was not in the folder.
    if (!asked.isEmpty() && !existing.contains(typed)) {
        // The window's own question, looking like the dialog's.
        QCOMPARE(save.question.title, QStringLiteral("Save File..."));
        QCOMPARE(save.question.icon, QMessageBox::Warning);
        QCOMPARE(int(save.question.buttons), int(QMessageBox::Yes | QMessageBox::No));
        QVERIFY(save.question.hasParent);
        QCOMPARE(save.question.textFormat, Qt::PlainText);
    }
    // An empty destination column means the earlier.tga destination must remain.
    QCOMPARE(w.destination(), dir.filePath(destination.isEmpty() ? QStringLiteral("earlier.tga") : destination));
    // No answer, Yes or No, may change an existing file, since choosing a name writes nothing.
    for (const QString &name : existing)
        QCOMPARE(tga::fileBytes(dir.filePath(name)), QByteArray("keep"));
}

void TestMainWindow::squareGridSideOfEveryCount()
{
    // 4097 * 4097 is the largest product formed, well within int.
    const int last = 4096 * 4096;
    int root = 0;
    for (int n = 1; n <= last; ++n) {
        // root is carried over from n - 1 and only grows, so this walk costs one step per new
        // square instead of a root per n. At n = 16 root becomes 4.
        while ((root + 1) * (root + 1) <= n)
            ++root;
        // Only perfect squares have a side; n = 15 expects 0 and n = 16 expects 4.
        const int expected = root * root == n ? root : 0;
        const int side = squareGridSide(n);
        // A plain comparison keeps the loop over millions of counts fast, and QFAIL stops at the
        // first mismatch with one message.
        if (side != expected)
            QFAIL(qPrintable(QStringLiteral("squareGridSide(%1) is %2, not %3")
                                 .arg(n)
                                 .arg(side)
                                 .arg(expected)));
    }
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
