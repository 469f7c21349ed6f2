/*
 * Checks writeSheetFile, which the rows show writing an 18-byte TGA header followed by the pixels,
 * the bottom row first, each pixel's colour bytes reversed and grey expanded to three equal bytes,
 * returning 1 on success and 0 on refusal or failure. Most tests make a temporary folder, call the
 * writer directly or in a forked child through inChild, and then compare the folder's entries and
 * the file's bytes, mode, owner and inode with what was there before. The fdatasync defined here
 * shares the global syncWatch with syncsBeforeReplacing, which sets it around one call so that
 * syncs can be counted and the destination's contents seen at that moment. Tests that change
 * resource limits or the user do so in a child, so the test process keeps its own; rows that need
 * chown to another user are skipped unless run as root.
 */
#include "filereplacement.h"
#include "sheetwriter.h"
#include "tgafixture.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The header up to the width, then bytes 12 to 17 as given.
QByteArray header(const char *sizeDepthDescriptor)
{
    // Twelve fixed bytes come first; six more follow, so "010001001800" gives width 1 and height 1
    // as little-endian 16-bit values, then 0x18 and 0x00, and the result is 18 bytes.
    return QByteArray::fromHex("000002" "0000000000" "0000" "0000")
           + QByteArray::fromHex(sizeDepthDescriptor);
}

// A sheet whose bytes differ from pixel to pixel and channel to channel,
// with fully transparent and fully opaque pixels among the rest.
QByteArray patternSheet(int width, int height, int channels)
{
    // One byte per channel, pixels in row order from the top; by the formula below, pixel (1, 0),
    // channel 0 holds 37 + 11 = 48, and the 53 per channel keeps neighbouring channels apart.
    QByteArray pixels(width * height * channels, '\0');
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < channels; ++k)
                pixels[(y * width + x) * channels + k] = char((x * 37 + y * 91 + k * 53 + 11) & 0xff);
    // Only an even channel count has an alpha byte, last in each pixel; pixel 0 then becomes fully
    // transparent, the last pixel fully opaque and pixel width + 1 transparent. Index (width + 2)
    // * channels - 1 is that pixel's last byte: with width 7 it is pixel 8, at (1, 1). The sheet
    // must hold at least width + 2 pixels for it to fall inside.
    if (channels % 2 == 0) {
        pixels[channels - 1] = 0;
        pixels[pixels.size() - 1] = char(0xff);
        pixels[(width + 2) * channels - 1] = 0;
    }
    return pixels;
}

// Users and groups of the tests; root, who runs them in CI, may give
// files to the others.
const int Root = 0;
const int Nobody = 65534;
const int Staff = 50;

// What the writer did in a child process: Written, or the errno value it
// left; -1 when the child did not end normally.
const int Written = 100;

// Forks and runs write in the child, so limits, ignored signals and a changed user stay out of the
// test process. The exit status carries Written for a result of 1, errno for a result of 0, and
// any other result unchanged, such as 200 for a failed setup step; exit statuses keep only their
// low 8 bits.
int inChild(const std::function<int()> &write)
{
    const pid_t child = fork();
    if (child == 0) {
        // Cleared first, so a refusal that sets no errno reports 0 rather than an older value.
        errno = 0;
        const int result = write();
        // _exit ends the copy without running exit handlers or flushing buffered output inherited
        // from the parent.
        _exit(result == 1 ? Written : result == 0 ? errno : result);
    }
    int status = 0;
    // A failed fork, a failed wait and a child ended by a signal all give -1, which neither
    // Written nor any errno value equals.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// Every fdatasync of this program passes here on its way to the system,
// so that a test can see when the writer syncs and what is on the disk at
// that moment.
struct SyncWatch
{
    // The path whose contents are read at each sync.
    QString destination;
    int calls = 0;
    qint64 sizeSynced = -1;    // of the file synced
    QByteArray destinationThen; // what the destination held
};
// Null except around the one call in syncsBeforeReplacing; while it is null, fdatasync only passes
// the call on.
SyncWatch *syncWatch = nullptr;

// Defined in the program itself, so the writer's calls bind here rather than to the C library's;
// it records the call, then makes the system call directly, since calling fdatasync by name would
// land here again.
extern "C" int fdatasync(int descriptor)
{
    if (syncWatch) {
        ++syncWatch->calls;
        struct stat status;
        // fstat on the descriptor being synced gives the size of the file being written, whatever
        // name it has; -1 when fstat fails.
        syncWatch->sizeSynced = fstat(descriptor, &status) == 0 ? qint64(status.st_size) : -1;
        // Read through the destination's name, so it shows whether the older file was still in
        // place when the sync happened.
        syncWatch->destinationThen = tga::fileBytes(syncWatch->destination);
    }
    return int(syscall(SYS_fdatasync, descriptor));
}

// Qt Test runs each slot that has a _data companion once per row the companion adds, with QFETCH
// taking that row's columns.
class TestSheetWriter : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void refused_data();
    void refused();
    void failedWrite_data();
    void failedWrite();
    void killedWhileWriting();
    void syncsBeforeReplacing_data();
    void syncsBeforeReplacing();
    void longNames_data();
    void longNames();
    void keepsPermissions_data();
    void keepsPermissions();
    void permissionsOfAnotherUser_data();
    void permissionsOfAnotherUser();
    void refusesSpecialDestinations_data();
    void refusesSpecialDestinations();
    void readBack_data();
    void readBack();
};

void TestSheetWriter::bytes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("pixels"); // null: no block at all
    QTest::addColumn<QByteArray>("existing"); // null: no file there before
    QTest::addColumn<QByteArray>("file");

    // Two rows of two RGB pixels, the top row first.
    const QByteArray rgb2x2 = QByteArray::fromHex("111213" "212223" "313233" "414243");
    // The expected file shows the layout: the second row (333231 434241) comes before the first,
    // pixel 313233 is stored as 333231, "02000200" holds width and height 2, and "1800" a depth of
    // 24 and descriptor 0.
    const QByteArray file2x2 = QByteArray::fromHex("000002" "0000000000" "00000000" "02000200" "1800"
                                                   "333231434241" "131211232221");
    QTest::newRow("2x2 RGB") << 2 << 2 << 3 << rgb2x2 << QByteArray() << file2x2;
    // The new file must be exactly the new bytes, with nothing left of the 1000 older bytes past
    // its end.
    QTest::newRow("2x2 RGB over a longer file") << 2 << 2 << 3 << rgb2x2
                                                << QByteArray(1000, 'x') << file2x2;
    QTest::newRow("2x1 RGBA") << 2 << 1 << 4 << QByteArray::fromHex("102030ff" "40506080")
                              << QByteArray()
                              << header("020001002008") + QByteArray::fromHex("302010ff" "60504080");
    // Grey and alpha become four bytes, the grey three times and then the alpha, under depth 0x20
    // and descriptor 0x08; plain grey below becomes three bytes under depth 0x18.
    QTest::newRow("1x1 grey and alpha") << 1 << 1 << 2 << QByteArray::fromHex("40c0") << QByteArray()
                                        << header("010001002008") + QByteArray::fromHex("404040c0");
    QTest::newRow("1x2 grey and alpha, bottom row first")
        << 1 << 2 << 2 << QByteArray::fromHex("11aa" "22bb") << QByteArray()
        << header("010002002008") + QByteArray::fromHex("222222bb" "111111aa");
    QTest::newRow("1x1 grey") << 1 << 1 << 1 << QByteArray::fromHex("40") << QByteArray()
                              << header("010001001800") + QByteArray::fromHex("404040");
    QTest::newRow("alpha 0 keeps its colour") << 1 << 1 << 4 << QByteArray::fromHex("10203000")
                                              << QByteArray()
                                              << header("010001002008") + QByteArray::fromHex("30201000");
    // 300 is 0x012c, written low byte first as "2c01".
    QTest::newRow("300 wide") << 300 << 1 << 3 << QByteArray::fromHex("010203").repeated(300)
                              << QByteArray()
                              << header("2c0101001800") + QByteArray::fromHex("030201").repeated(300);
    // 65535, the largest value 16 bits hold, still fits; each 0x7f grey byte becomes three, 3 *
    // 65535 bytes in all.
    QTest::newRow("65535 wide") << 65535 << 1 << 1 << QByteArray(65535, '\x7f') << QByteArray()
                                << header("ffff01001800") + QByteArray(3 * 65535, '\x7f');
    QTest::newRow("65535 tall") << 1 << 65535 << 2 << QByteArray::fromHex("7f01").repeated(65535)
                                << QByteArray()
                                << header("0100ffff2008") + QByteArray::fromHex("7f7f7f01").repeated(65535);
    // With no pixels, the writer accepts a null block and writes the header alone; even channels 0
    // gets the 32-bit header.
    QTest::newRow("0x0, channels 0, no block") << 0 << 0 << 0 << QByteArray() << QByteArray()
                                               << header("000000002008");
    QTest::newRow("width 0, no block") << 0 << 5 << 3 << QByteArray() << QByteArray()
                                       << header("000005001800");
    QTest::newRow("width 0, grey and alpha, no block") << 0 << 3 << 2 << QByteArray() << QByteArray()
                                                       << header("000003002008");
    // Height 0 over a 50-byte file leaves only the 18-byte header.
    QTest::newRow("height 0, no block") << 7 << 0 << 4 << QByteArray() << QByteArray(50, 'x')
                                        << header("070000002008");
}

void TestSheetWriter::bytes()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    QFETCH(QByteArray, pixels);
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, file);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("sheet.tga");
    if (!existing.isNull())
        QVERIFY(tga::writeBytes(path, existing));

    // A null pixels column stands for a null block, not an empty buffer.
    const unsigned char *block =
        pixels.isNull() ? nullptr : reinterpret_cast<const unsigned char *>(pixels.constData());
    QCOMPARE(writeSheetFile(QFile::encodeName(path).constData(), width, height, channels, block), 1);
    QCOMPARE(tga::fileBytes(path), file);
    // Only the sheet remains, so no temporary file is left beside it.
    QCOMPARE(tga::entries(folder.path()), QStringList{"sheet.tga"});
}

void TestSheetWriter::refused_data()
{
    QTest::addColumn<QString>("name"); // within the temporary folder
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("block");
    QTest::addColumn<QByteArray>("existing"); // null: no file there before

    QTest::newRow("missing folder") << "missing/sheet.tga" << 1 << 1 << 3 << true << QByteArray();
    // Width and height each have 16 bits in the header, so 65536 is refused.
    QTest::newRow("width 65536") << "sheet.tga" << 65536 << 1 << 1 << true << QByteArray();
    QTest::newRow("height 65536") << "sheet.tga" << 1 << 65536 << 4 << true << QByteArray();
    QTest::newRow("width 65536, existing file") << "sheet.tga" << 65536 << 1 << 3 << true
                                                << QByteArray("old sheet");
    QTest::newRow("width -1") << "sheet.tga" << -1 << 1 << 3 << true << QByteArray();
    QTest::newRow("height -1") << "sheet.tga" << 1 << -1 << 3 << true << QByteArray();
    // A negative width is refused even where the area would be zero and no block is given.
    QTest::newRow("width -1, height 0") << "sheet.tga" << -1 << 0 << 3 << false << QByteArray();
    // A nonzero area with a null block is refused and leaves the older sheet's bytes.
    QTest::newRow("pixels but no block") << "sheet.tga" << 2 << 2 << 3 << false << QByteArray("old sheet");
    // With pixels, channel counts outside 1 to 4 are refused.
    QTest::newRow("pixels with channels 0") << "sheet.tga" << 1 << 1 << 0 << true << QByteArray();
    QTest::newRow("pixels with channels 5") << "sheet.tga" << 1 << 1 << 5 << true << QByteArray();
}

void TestSheetWriter::refused()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    QFETCH(bool, block);
    QFETCH(QByteArray, existing);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(name);
    if (!existing.isNull())
        QVERIFY(tga::writeBytes(path, existing));
    const QStringList before = tga::entries(folder.path());

    // Large enough for every row's sheet, should the writer read it.
    const QByteArray pixels(65536 * 5, '\x40');
    // Rows whose block column is false pass null; the others all pass the same buffer.
    const unsigned char *data = block ? reinterpret_cast<const unsigned char *>(pixels.constData()) : nullptr;
    QCOMPARE(writeSheetFile(QFile::encodeName(path).constData(), width, height, channels, data), 0);
    // A refusal creates nothing in the folder, not even a temporary file, and an existing file
    // keeps its bytes.
    QCOMPARE(tga::entries(folder.path()), before);
    if (!existing.isNull())
        QCOMPARE(tga::fileBytes(path), existing);
}

void TestSheetWriter::failedWrite_data()
{
    QTest::addColumn<int>("limit"); // the largest file the writer may make
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("result");

    // With limit 0 not even the header's first byte can be written.
    QTest::newRow("no byte fits") << 0 << 1 << 1 << 3 << 0;
    // 200 * 200 * 4 = 160000 pixel bytes against a limit of 16384, so the limit is reached partway
    // through the pixels.
    QTest::newRow("full among the pixels") << 16 * 1024 << 200 << 200 << 4 << 0;
    // 30 * 30 * 3 + 18 = 2718 bytes, over a limit of 1024.
    QTest::newRow("full when the last bytes go out") << 1024 << 30 << 30 << 3 << 0;
    // Grey and alpha take four bytes a pixel in the file, so 40 * 40 pixels need 18 + 6400 = 6418
    // bytes; one byte less must fail.
    QTest::newRow("one byte short") << 18 + 40 * 40 * 4 - 1 << 40 << 40 << 2 << 0;
    QTest::newRow("fits exactly") << 18 + 40 * 40 * 4 << 40 << 40 << 2 << 1;
}

// The write runs in a child process whose files may not grow beyond the
// limit: there a write fails with EFBIG as on a full disk. Each row
// writes to a new name, over an older sheet, through a link and through a
// link to a file not there yet; a failed write must leave what was there
// byte for byte, and no other file.
void TestSheetWriter::failedWrite()
{
    QFETCH(int, limit);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, channels);
    QFETCH(int, result);

    const QByteArray pixels = patternSheet(width, height, channels);
    const QByteArray older("an older sheet, 33 bytes long...\n");
    for (const QString &destination : QStringList{"new", "existing", "link", "link to nothing"}) {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("sheet.tga");
        const QString target = folder.filePath("target.tga");
        if (destination == "existing")
            QVERIFY(tga::writeBytes(path, older));
        if (destination.startsWith("link")) {
            if (destination == "link")
                QVERIFY(tga::writeBytes(target, older));
            // The link's target is relative, resolved within the folder; in the "link to nothing"
            // row target.tga does not exist yet.
            QVERIFY(QFile::link("target.tga", path));
        }
        const QStringList before = tga::entries(folder.path());
        const QByteArray name = QFile::encodeName(path);

        const int status = inChild([&] {
            // Going past RLIMIT_FSIZE would otherwise kill the child with SIGXFSZ; with the signal
            // ignored, the write fails with EFBIG, which the child then reports as its exit
            // status.
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit fileSize = {rlim_t(limit), rlim_t(limit)};
            // 200 marks a failed setup, distinct from Written and from EFBIG.
            if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
                return 200;
            return writeSheetFile(name.constData(), width, height, channels,
                                  reinterpret_cast<const unsigned char *>(pixels.constData()));
        });

        // Only a successful write adds a name: sheet.tga for a new name, target.tga behind a
        // dangling link.
        QStringList after = before;
        if (result && destination == "new")
            after = QStringList{"sheet.tga"};
        if (result && destination == "link to nothing")
            after = QStringList{"sheet.tga", "target.tga"};
        QCOMPARE(tga::entries(folder.path()), after);
        // The link itself survives; QFileInfo resolves its relative target to the absolute path
        // compared here.
        if (destination.startsWith("link"))
            QCOMPARE(QFileInfo(path).symLinkTarget(), target);
        if (result == 0) {
            QCOMPARE(status, EFBIG);
            if (destination == "existing" || destination == "link")
                QCOMPARE(tga::fileBytes(path), older);
        } else {
            QCOMPARE(status, Written);
            // Only the "fits exactly" row succeeds, and there the file is exactly the limit, 6418
            // bytes.
            QCOMPARE(QFileInfo(path).size(), qint64(limit));
        }
    }
}

// Killed in the middle of a large sheet, as a window manager's "force
// quit" kills a busy program: the older sheet stays as it was, and
// nothing else is left, as the new file had no name yet.
void TestSheetWriter::killedWhileWriting()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("sheet.tga");
    const QByteArray older("an older sheet");
    QVERIFY(tga::writeBytes(path, older));
    // 6000 * 6000 * 4 = 144000000 bytes, so the write lasts long enough to be caught partway.
    const int side = 6000;
    const QByteArray pixels(side * side * 4, '\x33');

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0)
        _exit(writeSheetFile(QFile::encodeName(path).constData(), side, side, 4,
                             reinterpret_cast<const unsigned char *>(pixels.constData())));
    // Once a file in the folder that the child holds open has grown, the
    // write is under way.
    const QByteArray inFolder = QFile::encodeName(folder.path()) + '/';
    // Each entry in /proc/<pid>/fd is a link to what that descriptor of the child has open.
    const QString descriptors = QString("/proc/%1/fd").arg(child);
    bool writing = false;
    QElapsedTimer clock;
    clock.start();
    while (!writing && clock.elapsed() < 10000) {
        // QDir::System keeps entries that would not be listed as plain files; the list is read
        // again on every pass until a match or 10 seconds have passed.
        for (const QString &descriptor : QDir(descriptors).entryList(QDir::System | QDir::Files)) {
            const QByteArray link = QFile::encodeName(descriptors + '/' + descriptor);
            char target[4096];
            // readlink adds no terminating zero, so the returned length bounds the name.
            const ssize_t length = readlink(link.constData(), target, sizeof target);
            struct stat status;
            // stat follows the /proc link to the open file itself, whatever name it has or lacks,
            // so its growing size is seen.
            writing = writing
                   || (length > 0 && QByteArray(target, int(length)).startsWith(inFolder)
                       && stat(link.constData(), &status) == 0 && status.st_size > 0);
        }
    }
    // The child is killed whether or not it was seen writing, so it never outlives the test.
    kill(child, SIGKILL);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A normal exit means the write finished before the kill, and the test would then prove
    // nothing about an interrupted one.
    QVERIFY2(WIFSIGNALED(status), "the sheet was written before the kill");
    QVERIFY2(writing, "the child wrote no file");

    // After the kill the older bytes must be intact, and no partly written file may remain under
    // any name.
    QCOMPARE(tga::fileBytes(path), older);
    QCOMPARE(tga::entries(folder.path()), QStringList{"sheet.tga"});
}

void TestSheetWriter::syncsBeforeReplacing_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("syncs");

    // A new name has nothing older to lose, so no sync is expected at all.
    QTest::newRow("a new name: nothing to lose") << "new" << 0;
    QTest::newRow("over an older sheet") << "existing" << 1;
    QTest::newRow("through a link to an older sheet") << "link" << 1;
}

// Before the new file takes an older one's place, its data are synced to
// the disk, all of it, while the older file is still there: the rename
// may otherwise outlive a power cut that the data don't.
void TestSheetWriter::syncsBeforeReplacing()
{
    QFETCH(QString, destination);
    QFETCH(int, syncs);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("sheet.tga");
    const QByteArray older("an older sheet");
    if (destination == "existing")
        QVERIFY(tga::writeBytes(path, older));
    if (destination == "link") {
        QVERIFY(tga::writeBytes(folder.filePath("target.tga"), older));
        QVERIFY(QFile::link("target.tga", path));
    }
    // 300 * 200 * 4 = 240000 pixel bytes, so the file holds 240018.
    const QByteArray pixels = patternSheet(300, 200, 4);

    SyncWatch watch;
    watch.destination = path;
    // Set only around the single call below.
    syncWatch = &watch;
    const int result = writeSheetFile(QFile::encodeName(path).constData(), 300, 200, 4,
                                      reinterpret_cast<const unsigned char *>(pixels.constData()));
    // Cleared before any check, since a failing QCOMPARE returns from the slot and would leave the
    // global pointing at the local watch.
    syncWatch = nullptr;
    QCOMPARE(result, 1);
    QCOMPARE(QFileInfo(path).size(), 18 + qint64(pixels.size()));
    QCOMPARE(watch.calls, syncs);
    if (syncs > 0) {
        // The synced file already holds all 240018 bytes, so the sync covers every byte written.
        QCOMPARE(watch.sizeSynced, 18 + qint64(pixels.size()));
        // At the sync the destination's name still gives the older sheet, so the sync comes before
        // the replacement.
        QCOMPARE(watch.destinationThen, older);
    }
}

void TestSheetWriter::longNames_data()
{
    QTest::addColumn<QString>("name");

    // 251 + 4 = 255 bytes, the most a single name may have on common Linux filesystems.
    QTest::newRow("255 bytes") << QString(251, QLatin1Char('x')) + ".tga";
    // Each U+00E9 is two bytes in UTF-8, so 125 * 2 + 4 = 254 bytes from only 129 characters: the
    // limit counts bytes.
    QTest::newRow("254 bytes of two-byte characters") << QString(125, QChar(0xE9)) + ".tga";
}

// The new file's name, the destination's with more after it, stays within
// the system's limit however long the destination's own is.
void TestSheetWriter::longNames()
{
    QFETCH(QString, name);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(name);
    QVERIFY(tga::writeBytes(path, "old"));
    const unsigned char grey = 0x40;
    // toUtf8 gives the byte counts above whatever the locale's encoding.
    QCOMPARE(writeSheetFile(path.toUtf8().constData(), 1, 1, 1, &grey), 1);
    QCOMPARE(tga::fileBytes(path), header("010001001800") + QByteArray::fromHex("404040"));
    // The older file's name is kept and nothing else is left.
    QCOMPARE(tga::entries(folder.path()), QStringList{name});
}

void TestSheetWriter::keepsPermissions_data()
{
    QTest::addColumn<bool>("link");
    QTest::addColumn<int>("mode"); // of the older file; -1: none there
    QTest::addColumn<int>("owner"); // -1: the test's own user and group
    QTest::addColumn<int>("group");

    QTest::newRow("new file") << false << -1 << -1 << -1;
    QTest::newRow("rw-r-----") << false << 0640 << -1 << -1;
    QTest::newRow("rwxr-xr-x") << false << 0755 << -1 << -1;
    QTest::newRow("through a link, rw-------") << true << 0600 << -1 << -1;
    QTest::newRow("nobody's, rw-------") << false << 0600 << Nobody << Nobody;
    QTest::newRow("root's in group staff, rw-rw----") << false << 0660 << Root << Staff;
    QTest::newRow("nobody's, set-user-id rwsr-xr-x") << false << 04755 << Nobody << Nobody;
    QTest::newRow("group staff's, set-group-id rwxr-sr-x") << false << 02755 << Root << Staff;
    QTest::newRow("through a link, nobody's, set-user-id") << true << 04700 << Nobody << Staff;
}

// A replaced file keeps its owner, group and permissions (a set-id bit
// only with its own owner and group); a new one gets what fopen gives
// (0666 less the umask). A link stays a link, its target replaced.
void TestSheetWriter::keepsPermissions()
{
    QFETCH(bool, link);
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(int, group);
    // Rows with an owner need chown to another user, which only root may do.
    if (owner >= 0 && geteuid() != 0)
        QSKIP("only root can give the older file to another user");

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("sheet.tga");
    const QString file = link ? folder.filePath("target.tga") : path;
    const QByteArray fileName = QFile::encodeName(file);
    if (mode >= 0) {
        QVERIFY(tga::writeBytes(file, "old"));
        if (owner >= 0)
            QCOMPARE(chown(fileName.constData(), uid_t(owner), gid_t(group)), 0);
        // chmod comes after chown, because chown by root clears the set-user-id and set-group-id
        // bits; in the other order those rows would lose the bits before the write.
        QCOMPARE(chmod(fileName.constData(), mode_t(mode)), 0);
    }
    if (link)
        QVERIFY(QFile::link(file, path));
    // The umask can only be read by setting it, so the old mask is put straight back; with a mask
    // of 022 a new file is expected at 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);

    const unsigned char grey = 0x40;
    QCOMPARE(writeSheetFile(QFile::encodeName(path).constData(), 1, 1, 1, &grey), 1);
    QCOMPARE(tga::fileBytes(file), header("010001001800") + QByteArray::fromHex("404040"));
    struct stat status;
    QCOMPARE(stat(fileName.constData(), &status), 0);
    // Only the permission bits 07777 are compared, leaving out the file type.
    QCOMPARE(int(status.st_mode & 07777), mode >= 0 ? mode : int(0666 & ~mask));
    // With no owner given, the file must belong to the test's effective user and group.
    QCOMPARE(int(status.st_uid), owner >= 0 ? owner : int(geteuid()));
    QCOMPARE(int(status.st_gid), group >= 0 ? group : int(getegid()));
    if (link)
        QCOMPARE(QFileInfo(path).symLinkTarget(), file);
    // A link row keeps both the link and its target, and nothing else.
    QCOMPARE(tga::entries(folder.path()), link ? QStringList({"sheet.tga", "target.tga"}) : QStringList{"sheet.tga"});
}

void TestSheetWriter::permissionsOfAnotherUser_data()
{
    QTest::addColumn<int>("folderOwner");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("owner"); // of the older sheet
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("secondName"); // the older sheet has another name, other.tga
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("replaced"); // by a new file, not written in place

    QTest::newRow("open folder, own writable sheet: replaced")
        << Nobody << 0755 << Nobody << Nobody << 0644 << false << 1 << 0 << true;
    QTest::newRow("sticky folder, own writable sheet: replaced")
        << Root << 01777 << Nobody << Nobody << 0644 << false << 1 << 0 << true;
    // The sheet can't be replaced without changing what it is, or at all.
    QTest::newRow("closed folder, writable sheet: written in place")
        << Nobody << 0555 << Nobody << Nobody << 0644 << false << 1 << 0 << false;
    // In a sticky folder nobody may not rename over root's file, so the new bytes must go into it
    // in place.
    QTest::newRow("sticky folder, another user's writable sheet: written in place")
        << Root << 01777 << Root << Root << 0666 << false << 1 << 0 << false;
    // nobody is not in group staff, so a file nobody creates could not carry that group; writing
    // in place keeps it.
    QTest::newRow("a group nobody is not in: written in place")
        << Nobody << 0755 << Nobody << Staff << 0664 << false << 1 << 0 << false;
    // A replacement would leave other.tga on the older file, so both hard links must show the new
    // bytes.
    QTest::newRow("a sheet with a second name: both names written")
        << Nobody << 0755 << Nobody << Nobody << 0644 << true << 1 << 0 << false;
    // A read-only sheet is left as it was, and the child reports EACCES.
    QTest::newRow("open folder, read-only sheet: kept")
        << Nobody << 0755 << Nobody << Nobody << 0444 << false << 0 << EACCES << false;
    QTest::newRow("closed folder, read-only sheet: kept")
        << Nobody << 0555 << Nobody << Nobody << 0444 << false << 0 << EACCES << false;
}

// What the folder and the older sheet allow a user other than root (whom
// permissions don't stop): a child process runs as nobody. Whatever is
// written, the sheet keeps its owner, group and mode.
void TestSheetWriter::permissionsOfAnotherUser()
{
    QFETCH(int, folderOwner);
    QFETCH(int, folderMode);
    QFETCH(int, owner);
    QFETCH(int, group);
    QFETCH(int, mode);
    QFETCH(bool, secondName);
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(bool, replaced);
    const bool root = geteuid() == 0;
    // Without root the files stay the test user's and the child runs as that user, so only rows
    // whose owners are all nobody stand in for it.
    if (!root && (folderOwner != Nobody || owner != Nobody || group != Nobody))
        QSKIP("only root can give the files to other users");

    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QByteArray folder = QFile::encodeName(base.filePath("folder"));
    const QString path = base.filePath("folder/sheet.tga");
    const QString other = base.filePath("folder/other.tga");
    const QByteArray name = QFile::encodeName(path);
    const QByteArray older("an older sheet");
    QVERIFY(QDir().mkdir(base.filePath("folder")));
    QVERIFY(tga::writeBytes(path, older));
    if (secondName)
        QCOMPARE(link(name.constData(), QFile::encodeName(other).constData()), 0);
    // The temporary base folder may not be open to other users; 0755 lets nobody reach the folder
    // inside.
    QCOMPARE(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    if (root) {
        QCOMPARE(chown(folder.constData(), uid_t(folderOwner), gid_t(folderOwner)), 0);
        QCOMPARE(chown(name.constData(), uid_t(owner), gid_t(group)), 0);
    }
    QCOMPARE(chmod(name.constData(), mode_t(mode)), 0);
    QCOMPARE(chmod(folder.constData(), mode_t(folderMode)), 0);
    // Taken after every change, as the reference for owner, group, mode and inode.
    struct stat before;
    QCOMPARE(stat(name.constData(), &before), 0);

    const int status = inChild([&] {
        // The group goes first, as after setuid to nobody the process may no longer change its
        // group.
        if (root && (setgid(Nobody) != 0 || setuid(Nobody) != 0))
            return 200;
        const unsigned char rgb[3] = {1, 2, 3};
        return writeSheetFile(name.constData(), 1, 1, 3, rgb);
    });
    // Reopened before any check, so the temporary folder can be removed whatever the result.
    QCOMPARE(chmod(folder.constData(), 0755), 0);
    QCOMPARE(status, result ? Written : error);
    const QByteArray sheet = result ? header("010001001800") + QByteArray::fromHex("030201") : older;
    QCOMPARE(tga::fileBytes(path), sheet);
    if (secondName)
        QCOMPARE(tga::fileBytes(other), sheet);
    struct stat after;
    QCOMPARE(stat(name.constData(), &after), 0);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    // A new inode means a new file took the name; the same inode means the sheet was written in
    // place.
    QCOMPARE(after.st_ino != before.st_ino, replaced);
    QCOMPARE(tga::entries(base.filePath("folder")),
             secondName ? QStringList({"other.tga", "sheet.tga"}) : QStringList{"sheet.tga"});
}

void TestSheetWriter::refusesSpecialDestinations_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");

    QTest::newRow("folder") << "folder" << EISDIR;
    // NotRegularFile is the errno value expected when the destination exists but is not a regular
    // file.
    QTest::newRow("pipe") << "fifo" << NotRegularFile;
    QTest::newRow("link to a pipe") << "fifo link" << NotRegularFile;
    QTest::newRow("socket") << "socket" << NotRegularFile;
    QTest::newRow("link to /dev/null") << "device link" << NotRegularFile;
}

// Something other than a file at the destination is left alone, at once:
// a pipe without a reader must not hold the program up.
void TestSheetWriter::refusesSpecialDestinations()
{
    QFETCH(QString, kind);
    QFETCH(int, error);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("sheet.tga");
    const QByteArray name = QFile::encodeName(path);
    const QByteArray pipe = QFile::encodeName(folder.filePath("pipe"));
    int socketDescriptor = -1;
    if (kind == "folder") {
        // A file inside the folder shows that its contents are not touched.
        QVERIFY(QDir().mkdir(path));
        QVERIFY(tga::writeBytes(path + "/inside.tga", "kept"));
    } else if (kind.startsWith("fifo")) {
        // For "fifo link" the pipe is made under the name pipe and sheet.tga becomes a link to it.
        QCOMPARE(mkfifo(kind == "fifo" ? name.constData() : pipe.constData(), 0644), 0);
        if (kind == "fifo link")
            QVERIFY(QFile::link(folder.filePath("pipe"), path));
    } else if (kind == "socket") {
        socketDescriptor = socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketDescriptor >= 0);
        // Zero-initialised, so the path copied below ends in a zero byte as long as it is shorter
        // than sun_path.
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // bind creates the socket's entry at the destination path.
        QCOMPARE(bind(socketDescriptor, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    } else {
        QVERIFY(QFile::link("/dev/null", path));
    }
    const QStringList before = tga::entries(folder.path());

    // Run on another thread, so a writer blocked on the destination can be timed out instead of
    // stopping the test; errno is read on the same thread as the call.
    auto writing = std::async(std::launch::async, [&name] {
        errno = 0;
        const unsigned char grey = 0x40;
        const int result = writeSheetFile(name.constData(), 1, 1, 1, &grey);
        return std::make_pair(result, errno);
    });
    // One second: a refusal returns at once, while opening a pipe for writing waits for a reader.
    if (writing.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        // Let a writer stuck on the pipe go, then fail.
        ::close(::open(kind == "fifo" ? name.constData() : pipe.constData(), O_RDONLY | O_NONBLOCK));
        // The future's destructor waits for the task, so the writer is released above before QFAIL
        // returns from the slot.
        QFAIL("the write waited on the destination");
    }
    const auto [result, reason] = writing.get();
    // Closing the socket leaves its entry, which the list taken before already holds.
    if (socketDescriptor >= 0)
        ::close(socketDescriptor);
    QCOMPARE(result, 0);
    QCOMPARE(reason, error);
    QCOMPARE(tga::entries(folder.path()), before);
    if (kind == "folder")
        QCOMPARE(tga::fileBytes(path + "/inside.tga"), QByteArray("kept"));
}

void TestSheetWriter::readBack_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<int>("channels");

    // Each channel count is read back by both readers.
    for (const QString reader : {"ImageMagick", "Qt"}) {
        QTest::addRow("%s, grey", qPrintable(reader)) << reader << 1;
        QTest::addRow("%s, grey and alpha", qPrintable(reader)) << reader << 2;
        QTest::addRow("%s, RGB", qPrintable(reader)) << reader << 3;
        QTest::addRow("%s, RGBA", qPrintable(reader)) << reader << 4;
    }
}

// Another program's TGA reader sees the pixels that the sheet holds, the
// top row at the top.
void TestSheetWriter::readBack()
{
    QFETCH(QString, reader);
    QFETCH(int, channels);

    const int width = 7;
    const int height = 5;
    // 7 * 5 pixels; with even channels, pixels (0, 0) and (1, 1) are transparent and (6, 4)
    // opaque.
    const QByteArray pixels = patternSheet(width, height, channels);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("sheet.tga");
    QCOMPARE(writeSheetFile(QFile::encodeName(path).constData(), width, height, channels,
                            reinterpret_cast<const unsigned char *>(pixels.constData())),
             1);

    QByteArray seen; // RGBA, rows from the top
    if (reader == "ImageMagick") {
        QString error;
        // On failure the width is 0 and error holds the reason shown.
        const tga::Image image = tga::readWithImageMagick(path, &error);
        QVERIFY2(image.width > 0, qPrintable(error));
        seen = QByteArray(reinterpret_cast<const char *>(image.pixels.data()), int(image.pixels.size()));
    } else {
        QVERIFY2(QImageReader::supportedImageFormats().contains("tga"),
                 "Qt's TGA image plugin (Debian qt5-image-formats-plugins) is missing");
        // Qt reads only files that end in the footer of version 2.0 of the
        // format; the copy gets one, which leaves header and pixels as they are.
        const QString withFooter = folder.filePath("footer.tga");
        // Eight zero bytes, then 18 bytes of signature: the size 18 includes the string literal's
        // terminating zero byte.
        QVERIFY(tga::writeBytes(withFooter, tga::fileBytes(path) + QByteArray(8, '\0')
                                          + QByteArray("TRUEVISION-XFILE.", 18)));
        QImageReader qtReader(withFooter, "tga");
        // Converted to RGBA8888 so that each pixel is the four bytes R, G, B, A in memory, as the
        // ImageMagick branch gives them.
        const QImage image = qtReader.read().convertToFormat(QImage::Format_RGBA8888);
        QVERIFY2(!image.isNull(), qPrintable(qtReader.errorString()));
        QCOMPARE(image.size(), QSize(width, height));
        // Copied row by row, width * 4 bytes each, leaving out any padding at the end of a scan
        // line.
        for (int y = 0; y < height; ++y)
            seen += QByteArray(reinterpret_cast<const char *>(image.constScanLine(y)), width * 4);
    }

    QByteArray expected;
    for (int i = 0; i < width * height; ++i) {
        const char *p = pixels.constData() + i * channels;
        // Grey, with or without alpha, is expected as three equal bytes.
        if (channels <= 2)
            expected += QByteArray(3, p[0]);
        else
            expected += QByteArray(p, 3);
        // Even counts carry alpha last; one and three channels read back as opaque 0xff.
        expected += channels % 2 == 0 ? p[channels - 1] : char(0xff);
    }
    QCOMPARE(seen.size(), expected.size());
    // Checked pixel by pixel so a failure names the coordinates and both values in hex.
    for (int i = 0; i < width * height; ++i) {
        QVERIFY2(seen.mid(i * 4, 4) == expected.mid(i * 4, 4),
                 qPrintable(QString("pixel (%1, %2): read %3, sheet %4")
                                .arg(i % width)
                                .arg(i / width)
                                .arg(QString(seen.mid(i * 4, 4).toHex()))
                                .arg(QString(expected.mid(i * 4, 4).toHex()))));
    }
}

// QTEST_MAIN supplies main, and the .moc include supplies the meta-object code for the Q_OBJECT
// class declared in this file.
QTEST_MAIN(TestSheetWriter)
#include "tst_sheetwriter.moc"
