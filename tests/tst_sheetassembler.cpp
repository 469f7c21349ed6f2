/*
 * Tests assembleSheet, which reads a list of TGA frame files and lays them out row by row on a
 * columns × rows grid in a Sheet, returns a SheetOutcome and calls a progress callback. The tga
 * fixture writes frames into a temporary directory and returns what they decode to, so the sheet
 * is compared with expectedSheet built from those decoded images. The callback is a plain function
 * pointer with a void* context: Recorder collects (image, total) pairs, and other watchers inspect
 * the sheet or the process while copying is under way. Error rows check the failing frame, the
 * sheet size, that a failed run empties the Sheet, and how far progress went. Linux-only cases use
 * fork, setrlimit and /proc to test running out of memory and that frame files are closed.
 */
#include "sheetassembler.h"

#include "tgafixture.h"
#include "totalbar.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <set>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Registered so SheetError can be a QTest data column and be compared with QCOMPARE.
Q_DECLARE_METATYPE(SheetError)

namespace {

// One progress report: the image bar's value and the total bar's value.
struct Call
{
    int image;
    int total;
};

struct Recorder
{
    std::vector<Call> calls;
};

// Matches the callback's signature; the context must point to a Recorder.
void record(void *context, int image, int total)
{
    static_cast<Recorder *>(context)->calls.push_back({image, total});
}

// Collapses repeats into the sequence of distinct totals, starting from 0: totals 0, 0, 25, 25, 50
// give {0, 25, 50}. A first call with total 0 merges into the starting 0.
std::vector<int> totalsSeen(const std::vector<Call> &calls)
{
    std::vector<int> totals = {0}; // where the bar starts
    for (const Call &call : calls)
        if (call.total != totals.back())
            totals.push_back(call.total);
    return totals;
}

// Joins values into text such as "0, 25, 50", so a failing QCOMPARE prints the whole sequence.
QString describe(const std::vector<int> &values)
{
    QStringList list;
    for (int value : values)
        list << QString::number(value);
    return list.join(QStringLiteral(", "));
}

// The sheet as the test expects it: frame i at column i % columns, row
// i / columns, 128 in every byte of the cells left over.
tga::Image expectedSheet(const std::vector<tga::Image> &frames, int columns, int rows)
{
    // Every frame is assumed to have the first frame's size and channel count.
    const tga::Image &first = frames.front();
    tga::Image sheet;
    sheet.width = columns * first.width;
    sheet.height = rows * first.height;
    sheet.channels = first.channels;
    // The sizes are multiplied in size_t so that large sheets cannot overflow int; every byte
    // starts at 128 and is then overwritten cell by cell.
    sheet.pixels.assign(size_t(sheet.width) * size_t(sheet.height) * size_t(sheet.channels), 128);
    for (size_t i = 0; i < frames.size(); ++i) {
        // For frame 4 of width 4 on 3 columns: left = 4 % 3 × 4 = 4 and top = 4 / 3 × height =
        // height.
        const int left = int(i) % columns * first.width;
        const int top = int(i) / columns * first.height;
        for (int y = 0; y < first.height; ++y)
            for (int x = 0; x < first.width; ++x)
                for (int c = 0; c < first.channels; ++c)
                    sheet.pixel(left + x, top + y)[c] = frames[i].pixel(x, y)[c];
    }
    return sheet;
}

// Copies width × height × channels bytes from the raw pointer; a null pointer gives an empty pixel
// vector.
tga::Image asImage(const Sheet &sheet)
{
    tga::Image image;
    image.width = sheet.width;
    image.height = sheet.height;
    image.channels = sheet.channels;
    if (sheet.pixels)
        image.pixels.assign(sheet.pixels,
                            sheet.pixels + size_t(sheet.width) * size_t(sheet.height) * size_t(sheet.channels));
    return image;
}

// All four fields are zero or null, which is what a failed run or an empty frame list must leave.
bool isSheetEmpty(const Sheet &sheet)
{
    return !sheet.pixels && sheet.width == 0 && sheet.height == 0 && sheet.channels == 0;
}

// The 41 products H x V from 1 to 100 whose full grid leaves the total
// bar at 100; all others end at 99.
const std::set<int> EndingAt100 = {1,  2,  4,  5,  8,  10, 16, 20, 25, 31, 32, 35, 37, 39,
                                   40, 41, 45, 50, 51, 55, 59, 62, 63, 64, 65, 69, 70, 71,
                                   73, 74, 75, 78, 80, 82, 83, 85, 90, 91, 93, 95, 100};

} // namespace

class TestSheetAssembler : public QObject
{
    Q_OBJECT

private slots:
    void placesFrameIInItsCell_data();
    void placesFrameIInItsCell();
    void noFramesGiveAnEmptySheet();
    void reportsEachError_data();
    void reportsEachError();
    void failureEmptiesAFilledSheet();
    void outOfMemoryWhileDecoding();
    void closesEachFrameBeforeCopyingIt();
    void progressValues_data();
    void progressValues();
    void progressFollowsEachCopiedPixel();
    void finalTotalOfEveryFullGridUpTo100();
    void finalTotalOfLargerGrids_data();
    void finalTotalOfLargerGrids();

private:
    std::string describedFrame(const QString &description, int index);
    // One temporary directory for all the tests; file names reuse indices, so rows overwrite each
    // other's frames.
    QTemporaryDir m_dir;
};

// Types and bits are read at i % size, so a one-entry list gives every frame the same format, and
// longer lists cycle through the frames.
void TestSheetAssembler::placesFrameIInItsCell_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // The frames' formats, one for each frame in turn.
    QTest::addColumn<QList<int>>("types");
    QTest::addColumn<QList<int>>("bits");

    // As the row names show, type 3 is grey; the last row mixes raw, RLE and colour-mapped types.
    const QList<int> t2 = {2}, t3 = {3};
    QTest::newRow("5 on 3 x 2, RGB") << 3 << 2 << 5 << 4 << 3 << t2 << QList<int>{24};
    QTest::newRow("5 on 3 x 2, RGBA") << 3 << 2 << 5 << 4 << 3 << t2 << QList<int>{32};
    QTest::newRow("5 on 3 x 2, grey") << 3 << 2 << 5 << 4 << 3 << t3 << QList<int>{8};
    QTest::newRow("5 on 3 x 2, grey and alpha") << 3 << 2 << 5 << 4 << 3 << t3 << QList<int>{16};
    QTest::newRow("full 2 x 2") << 2 << 2 << 4 << 5 << 2 << t2 << QList<int>{24};
    QTest::newRow("3 in one column of 4") << 1 << 4 << 3 << 3 << 3 << t2 << QList<int>{24};
    QTest::newRow("4 in one row of 4") << 4 << 1 << 4 << 2 << 5 << t2 << QList<int>{32};
    QTest::newRow("one frame, 1 x 1") << 1 << 1 << 1 << 7 << 5 << t2 << QList<int>{24};
    QTest::newRow("7 single pixels on 3 x 3") << 3 << 3 << 7 << 1 << 1 << t2 << QList<int>{24};
    QTest::newRow("2 frames on 5 x 5") << 5 << 5 << 2 << 3 << 2 << t2 << QList<int>{24};
    QTest::newRow("raw, RLE, mapped, 15 bits: all RGB") << 3 << 2 << 6 << 6 << 4
        << QList<int>{2, 10, 1, 9, 2, 10} << QList<int>{24, 24, 8, 8, 15, 16};
}

void TestSheetAssembler::placesFrameIInItsCell()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, frames);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<int>, types);
    QFETCH(QList<int>, bits);

    std::vector<std::string> paths;
    std::vector<tga::Image> decoded;
    for (int i = 0; i < frames; ++i) {
        const int type = types[i % types.size()];
        const int frameBits = bits[i % bits.size()];
        // Grey frames get bits / 8 channels (8 gives 1, 16 gives 2); other frames get 4 at 32 bits
        // and 3 otherwise, so type 9 at 8 bits gives 3.
        const int channels = type == 3 ? frameBits / 8 : frameBits == 32 ? 4 : 3;
        const QString path = m_dir.filePath(QStringLiteral("cell%1.tga").arg(i));
        // Seeding the pattern with i + 1 makes every frame's pixels differ; the last Format
        // argument alternates between even and odd frames.
        decoded.push_back(tga::writeFrame(path, tga::pattern(width, height, channels, unsigned(i + 1), 256),
                                          tga::Format(type, frameBits, 24, i % 2 == 1)));
        QVERIFY(decoded.back().width > 0);
        paths.push_back(path.toUtf8().toStdString());
    }

    Sheet sheet;
    Recorder recorder;
    const SheetOutcome outcome = assembleSheet(paths, columns, rows, sheet, record, &recorder);
    QCOMPARE(outcome.error, SheetError::None);
    QCOMPARE(outcome.frame, -1);
    QCOMPARE(outcome.sheetWidth, (long long)columns * width);
    QCOMPARE(outcome.sheetHeight, (long long)rows * height);
    const QString difference = tga::firstDifference(expectedSheet(decoded, columns, rows), asImage(sheet));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // One callback per copied pixel: 5 frames of 4×3 give 60 calls.
    QCOMPARE(recorder.calls.size(), size_t(frames) * size_t(width) * size_t(height));
}

void TestSheetAssembler::noFramesGiveAnEmptySheet()
{
    Sheet sheet;
    Recorder recorder;
    // An empty path list succeeds with no sheet and no progress calls, even on a 3×2 grid.
    const SheetOutcome outcome = assembleSheet({}, 3, 2, sheet, record, &recorder);
    QCOMPARE(outcome.error, SheetError::None);
    QVERIFY(isSheetEmpty(sheet));
    QVERIFY(recorder.calls.empty());
}

// A frame in the fixture's words ("rgb 4x4", see tga::writeDescribed).
std::string TestSheetAssembler::describedFrame(const QString &description, int index)
{
    const QString path = m_dir.filePath(QStringLiteral("described%1.tga").arg(index));
    // An empty path means the fixture could not write the file; callers QVERIFY against it.
    return tga::writeDescribed(description, path, unsigned(index + 1)) ? path.toUtf8().toStdString()
                                                                       : std::string();
}

void TestSheetAssembler::reportsEachError_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<qlonglong>("maxBytes"); // 0: the default
    QTest::addColumn<SheetError>("error");
    QTest::addColumn<int>("frame");
    QTest::addColumn<qlonglong>("sheetWidth"); // -1: not looked at
    QTest::addColumn<qlonglong>("sheetHeight");
    QTest::addColumn<int>("lastTotal"); // the total bar after the last copied frame; -1: none copied

    using E = SheetError;
    const auto row = [](const char *name, int columns, int rows, const QStringList &frames, qlonglong maxBytes,
                        SheetError error, int frame, qlonglong sheetWidth, qlonglong sheetHeight, int lastTotal) {
        QTest::newRow(name) << columns << rows << frames << maxBytes << error << frame << sheetWidth << sheetHeight
                            << lastTotal;
    };
    // A description without a size is 4×3, as reportsEachError assumes when it counts pixels.
    row("unopenable first frame: missing", 2, 1, {"missing", "rgb"}, 0, E::UnopenableFrame, 0, -1, -1, -1);
    row("unreadable first frame: PNG named .tga", 2, 1, {"png", "rgb"}, 0, E::UnreadableFrame, 0, -1, -1, -1);
    row("unreadable first frame: cut short", 2, 1, {"cut", "rgb"}, 0, E::UnreadableFrame, 0, -1, -1, -1);
    row("unopenable later frame: missing", 2, 2, {"rgb", "missing", "rgb"}, 0, E::UnopenableFrame, 1, -1, -1, 25);
    row("unreadable later frame: cut short", 2, 2, {"rgb", "rle", "cut"}, 0, E::UnreadableFrame, 2, -1, -1, 50);
    row("unreadable later frame: RLE cut short", 3, 1, {"rgb", "rgb", "rlecut"}, 0, E::UnreadableFrame, 2, -1, -1, 66);
    row("unreadable later frame: PNG named .tga", 2, 1, {"rgb", "png"}, 0, E::UnreadableFrame, 1, -1, -1, 50);
    // Lasttotal varies with the grid: 25 after one frame on 2×2, 50 after one on 2×1 or two on
    // 2×2, 66 after two on 3×1.
    row("resolution: 64 x 32 then 64 x 64", 2, 1, {"rgb 64x32", "rgb 64x64"}, 0, E::Resolution, 1, -1, -1, 50);
    row("resolution: narrower", 2, 1, {"rgb 64x32", "rgb 63x32"}, 0, E::Resolution, 1, -1, -1, 50);
    row("resolution: at the third frame", 3, 1, {"rgb", "rle", "rgb 3x4"}, 0, E::Resolution, 2, -1, -1, 66);
    row("resolution before channels", 2, 1, {"rgb", "rgba 5x3"}, 0, E::Resolution, 1, -1, -1, 50);
    row("resolution of a frame cut short", 2, 1, {"rgb", "cut 4x4"}, 0, E::Resolution, 1, -1, -1, 50);
    row("channels: 24 then 32 bits", 2, 1, {"rgb", "rgba"}, 0, E::Channels, 1, -1, -1, 50);
    row("channels: 32, 32 then 24 bits", 3, 1, {"rgba", "rgba", "rgb"}, 0, E::Channels, 2, -1, -1, 66);
    row("channels: grey then grey and alpha", 2, 1, {"grey", "greyalpha"}, 0, E::Channels, 1, -1, -1, 50);
    row("channels: 15-bit colour then 32 bits", 2, 1, {"rgb15", "rgba"}, 0, E::Channels, 1, -1, -1, 50);
    // A sheet side above 65535 fails even when the frame is only a header: 2 × 32768 = 65536,
    // while the rows "exactly 65535" below pass.
    row("too wide: 2 x 32768", 2, 1, {"header 32768x1"}, 0, E::TooLarge, 0, 65536, 1, -1);
    row("too tall: 2 x 32768", 1, 2, {"header 1x32768"}, 0, E::TooLarge, 0, 1, 65536, -1);
    row("too wide: 99 x 65535", 99, 1, {"header 65535x1"}, 0, E::TooLarge, 0, 99LL * 65535, 1, -1);
    // Two by two frames of 4×3 in RGB give an 8×6 sheet of 8 × 6 × 3 = 144 bytes, so a limit of
    // 143 fails and 144 passes.
    row("more bytes than the limit", 2, 2, {"rgb", "rgb"}, 143, E::TooLarge, 0, 8, 6, -1);
    // 46341² = 2,147,488,281 is above 2^31 − 1, while 46340² = 2,147,395,600 is below; with 4
    // channels, 23171² × 4 = 2,147,580,964 is over. The row with a 2^40 limit shows that this cap
    // holds whatever maxBytes is.
    row("more than 2^31 - 1 bytes", 1, 1, {"header 46341x46341"}, 0, E::TooLarge, 0, 46341, 46341, -1);
    row("more than 2^31 - 1 bytes on a grid", 2, 2, {"header 32767x32767"}, 0, E::TooLarge, 0, 65534, 65534, -1);
    row("more than 2^31 - 1 bytes, a higher limit", 1, 1, {"header 46341x46341"}, 1LL << 40, E::TooLarge, 0, 46341, 46341, -1);
    row("more than 2^31 - 1 bytes of 4 channels", 1, 1, {"header32 23171x23171"}, 0, E::TooLarge, 0, 23171, 23171, -1);
    // The limits themselves pass.
    row("just under 2^31 bytes, but only a header", 1, 1, {"header 46340x46340"}, 0, E::UnreadableFrame, 0, 46340, 46340, -1);
    row("exactly the byte limit", 2, 2, {"rgb", "rgb"}, 144, E::None, -1, 8, 6, 50);
    row("exactly 65535 wide", 1, 1, {"grey 65535x1"}, 0, E::None, -1, 65535, 1, 100);
    row("exactly 65535 tall", 3, 1, {"grey 1x65535"}, 0, E::None, -1, 3, 65535, 33);
}

void TestSheetAssembler::reportsEachError()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(QStringList, frames);
    QFETCH(qlonglong, maxBytes);
    QFETCH(SheetError, error);
    QFETCH(int, frame);
    QFETCH(qlonglong, sheetWidth);
    QFETCH(qlonglong, sheetHeight);
    QFETCH(int, lastTotal);

    std::vector<std::string> paths;
    for (int i = 0; i < frames.size(); ++i) {
        paths.push_back(describedFrame(frames[i], i));
        QVERIFY(!paths.back().empty());
    }

    Sheet sheet;
    Recorder recorder;
    // A maxBytes of 0 calls the overload without the argument, so the default limit is the one
    // tested.
    const SheetOutcome outcome = maxBytes > 0
        ? assembleSheet(paths, columns, rows, sheet, record, &recorder, maxBytes)
        : assembleSheet(paths, columns, rows, sheet, record, &recorder);
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.frame, frame);
    // SystemError is ENOENT for a missing file and 0 for every other outcome, success included.
    QCOMPARE(outcome.systemError, error == SheetError::UnopenableFrame ? ENOENT : 0);
    if (sheetWidth >= 0) {
        QCOMPARE(outcome.sheetWidth, (long long)sheetWidth);
        QCOMPARE(outcome.sheetHeight, (long long)sheetHeight);
    }
    // Pixels per frame come from the first description: "rgb 64x32" gives 64 × 32, a bare "rgb"
    // gives the 4x3 default. Frames before the failing one match it, otherwise they would have
    // failed first.
    const QStringList size = frames[0].split(QLatin1Char(' ')).value(1, QStringLiteral("4x3")).split(QLatin1Char('x'));
    const size_t framePixels = size_t(size[0].toInt()) * size_t(size[1].toInt());
    if (lastTotal >= 0) {
        QVERIFY(!recorder.calls.empty());
        QCOMPARE(recorder.calls.back().image, 100);
        QCOMPARE(recorder.calls.back().total, lastTotal);
    }
    if (error == SheetError::None) {
        QCOMPARE((long long)sheet.width, (long long)sheetWidth);
        QCOMPARE((long long)sheet.height, (long long)sheetHeight);
        QVERIFY(sheet.pixels);
        QCOMPARE(recorder.calls.size(), size_t(frames.size()) * framePixels);
        return;
    }

    // Nothing is kept of a failed assembly, and the bars stand where the
    // last copied frame left them.
    QVERIFY(isSheetEmpty(sheet));
    // Only frames before the failing one are copied: the row that fails at frame 2, with frames of
    // 4×3, expects 2 × 12 = 24 calls.
    QCOMPARE(recorder.calls.size(), size_t(frame) * framePixels);
}

// An assembly that fails leaves no sheet behind, even in a Sheet that a
// successful one filled before.
void TestSheetAssembler::failureEmptiesAFilledSheet()
{
    // The bad list differs from the good one in frame 1's channels. The third run shows that an
    // emptied Sheet can be filled again: one 4×3 frame on a 1×1 grid gives width 4.
    const std::vector<std::string> good = {describedFrame(QStringLiteral("rgb"), 0)};
    const std::vector<std::string> bad = {good[0], describedFrame(QStringLiteral("rgba"), 1)};
    Sheet sheet;
    Recorder recorder;
    QCOMPARE(assembleSheet(good, 2, 1, sheet, record, &recorder).error, SheetError::None);
    QVERIFY(sheet.pixels);
    QCOMPARE(assembleSheet(bad, 2, 1, sheet, record, &recorder).error, SheetError::Channels);
    QVERIFY(isSheetEmpty(sheet));
    QCOMPARE(assembleSheet(good, 1, 1, sheet, record, &recorder).error, SheetError::None);
    QCOMPARE(sheet.width, 4);
}

// Decoding a frame needs its whole picture in memory; when that can't be
// had, the build says so rather than blaming the file. Run in a child
// process with little address space to spare.
void TestSheetAssembler::outOfMemoryWhileDecoding()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer reserves more address space than the limit leaves");
#elif !defined(Q_OS_LINUX)
    QSKIP("the address-space limit is set through Linux's /proc");
#else
    // 256 MB of pixels from a file of 2.6 MB, which leaves no large
    // picture in the heap that the child inherits.
    const QString file = m_dir.filePath(QStringLiteral("large.tga"));
    QVERIFY(tga::writeLargeFrame(file, 8192, 8192));
    const std::string path = file.toUtf8().toStdString();
    // The child does the limited run and reports only through its exit status; _exit skips the
    // exit handlers and Qt teardown inherited from the parent.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // What the process holds now, and 64 MB more.
        QFile status(QStringLiteral("/proc/self/status"));
        long long kilobytes = 0;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:"))
                    kilobytes = line.mid(7).trimmed().split(' ').value(0).toLongLong();
        // VmSize is read in kB: 300000 kB held now gives a limit of (300000 + 65536) × 1024 bytes,
        // which leaves less room than the 256 MB the decoded frame needs.
        const rlim_t limit = rlim_t(kilobytes + 64 * 1024) * 1024;
        const struct rlimit addressSpace = {limit, limit};
        // Status 200 marks a setup failure (VmSize not found or setrlimit refused), apart from any
        // assembly result.
        if (kilobytes == 0 || setrlimit(RLIMIT_AS, &addressSpace) != 0)
            _exit(200);
        Sheet sheet;
        Recorder recorder;
        const SheetOutcome outcome = assembleSheet({path}, 1, 1, sheet, record, &recorder);
        // Exit 0 only for OutOfMemory at frame 0 with no progress calls; otherwise 1 + the error's
        // value, so the parent's compare shows which error came back.
        _exit(outcome.error == SheetError::OutOfMemory && outcome.frame == 0 && recorder.calls.empty()
                  ? 0 : 1 + int(outcome.error));
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // A child that crashed instead of reporting the error fails here, not at the exit code.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    // With the memory it needs, the same frame builds.
    Sheet sheet;
    // A lambda without captures converts to the function-pointer callback; it ignores its context,
    // so nullptr is passed.
    QCOMPARE(assembleSheet({path}, 1, 1, sheet, [](void *, int, int) {}, nullptr).error, SheetError::None);
    QCOMPARE(int(sheet.pixels[0]), 1);
#endif
}

// A frame's file is closed once its pixels are decoded: none is open
// while the pixels are copied into the sheet.
void TestSheetAssembler::closesEachFrameBeforeCopyingIt()
{
#if !defined(Q_OS_LINUX)
    QSKIP("open files are read from Linux's /proc");
#else
    // The callback runs while pixels are copied, so any frame file it finds open in /proc/self/fd
    // was not closed before copying began.
    std::vector<std::string> paths = {describedFrame(QStringLiteral("rgb"), 0), describedFrame(QStringLiteral("rle"), 1)};
    struct Watch
    {
        std::vector<std::string> paths;
        int calls = 0;
        int withFrameOpen = 0;
    } watch{paths};
    // Without captures so that it converts to the callback type; its state reaches it through the
    // context pointer.
    const auto look = [](void *context, int, int) {
        auto *watch = static_cast<Watch *>(context);
        ++watch->calls;
        const QDir open(QStringLiteral("/proc/self/fd"));
        for (const QString &entry : open.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
            const std::string target = QFile::symLinkTarget(open.filePath(entry)).toStdString();
            for (const std::string &path : watch->paths)
                if (target == path)
                    ++watch->withFrameOpen;
        }
    };
    Sheet sheet;
    QCOMPARE(assembleSheet(paths, 2, 1, sheet, look, &watch).error, SheetError::None);
    // Two frames of the default 4×3 size give 24 callbacks, each of which scans every open
    // descriptor.
    QCOMPARE(watch.calls, 2 * 4 * 3);
    QCOMPARE(watch.withFrameOpen, 0);
#endif
}

// The rows with fewer frames than cells check the progress of partly filled grids.
void TestSheetAssembler::progressValues_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("2 x 2, 4 frames") << 2 << 2 << 4 << 3 << 2;
    QTest::newRow("2 x 2, 3 frames") << 2 << 2 << 3 << 3 << 2;
    QTest::newRow("3 x 1, 3 frames one pixel wide") << 3 << 1 << 3 << 1 << 4;
    QTest::newRow("1 x 3, 3 frames one pixel high") << 1 << 3 << 3 << 5 << 1;
    QTest::newRow("3 x 2, 6 frames") << 3 << 2 << 6 << 2 << 2;
    QTest::newRow("3 x 2, 3 frames") << 3 << 2 << 3 << 2 << 3;
    QTest::newRow("3 x 3, 9 single pixels") << 3 << 3 << 9 << 1 << 1;
    QTest::newRow("10 x 10, 100 frames") << 10 << 10 << 100 << 2 << 1;
}

// One call for every copied pixel: the image value is 100 only at each
// frame's last pixel, the total value climbs only there.
void TestSheetAssembler::progressValues()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, frames);
    QFETCH(int, width);
    QFETCH(int, height);
    // The total bar from the start to the end of the last frame.
    const QList<int> totals = totalBarValues(columns * rows).mid(0, frames + 1);
    QCOMPARE(totals.size(), frames + 1);

    const QString path = m_dir.filePath(QStringLiteral("progress.tga"));
    // One file is passed once per frame, so all frames match.
    QVERIFY(tga::writeFrame(path, tga::pattern(width, height, 3), tga::Format(2, 24)).width > 0);
    Sheet sheet;
    Recorder recorder;
    const SheetOutcome outcome = assembleSheet(std::vector<std::string>(size_t(frames), path.toUtf8().toStdString()),
                                               columns, rows, sheet, record, &recorder);
    QCOMPARE(outcome.error, SheetError::None);

    const int framePixels = width * height;
    QCOMPARE(int(recorder.calls.size()), frames * framePixels);
    // Call j belongs to frame j / framePixels. With frames of 6 pixels, call 5 is frame 0's last
    // and expects image 100 with totals[1], and call 6 expects image 0 with totals[1] still.
    for (int j = 0; j < int(recorder.calls.size()); ++j) {
        const int i = j / framePixels;
        const bool last = j % framePixels == framePixels - 1;
        const Call &call = recorder.calls[size_t(j)];
        if (call.image != (last ? 100 : 0) || call.total != totals[last ? i + 1 : i])
            QFAIL(qPrintable(QStringLiteral("call %1 (frame %2) gave %3 and %4")
                                 .arg(j).arg(i).arg(call.image).arg(call.total)));
    }
    const std::vector<int> expected(totals.begin(), totals.end());
    // The distinct totals must be exactly the expected sequence; they are compared as text so a
    // failure prints both lists.
    QCOMPARE(describe(totalsSeen(recorder.calls)), describe(expected));
}

namespace {

// State shared with watchPixel, which inspects the sheet from inside the callback while the copy
// is under way.
struct PixelWatch
{
    const Sheet *sheet = nullptr;
    int columns = 0, width = 0, height = 0, channels = 0;
    std::vector<unsigned char> colours; // frame i's colour at i * channels
    int calls = 0;
    QString fault;
};

// Pixels count row-major within a frame. With 3 columns, width 3 and height 2, frame 4 pixel 5
// lies at x = 1 × 3 + 2 = 5, y = 1 × 2 + 1 = 3.
const unsigned char *sheetPixel(const PixelWatch &watch, int frame, int pixel)
{
    const int x = frame % watch.columns * watch.width + pixel % watch.width;
    const int y = frame / watch.columns * watch.height + pixel / watch.width;
    return watch.sheet->pixels + (size_t(y) * size_t(watch.sheet->width) + size_t(x)) * size_t(watch.channels);
}

// The progress values don't say which pixel was copied, so the call count gives the frame and
// pixel. Only the first fault is kept, but every call is still counted.
void watchPixel(void *context, int, int)
{
    auto &watch = *static_cast<PixelWatch *>(context);
    const int framePixels = watch.width * watch.height;
    const int frame = watch.calls / framePixels, pixel = watch.calls % framePixels;
    ++watch.calls;
    if (!watch.fault.isEmpty())
        return;
    // The current pixel must already hold its frame's colour, and the frame's next pixel must
    // still show 128 in its first channel, the value the sheet is expected to start with.
    if (std::memcmp(sheetPixel(watch, frame, pixel), &watch.colours[size_t(frame * watch.channels)],
                    size_t(watch.channels)) != 0)
        watch.fault = QStringLiteral("frame %1 pixel %2 not yet copied at its call").arg(frame).arg(pixel);
    else if (pixel + 1 < framePixels && sheetPixel(watch, frame, pixel + 1)[0] != 128)
        watch.fault = QStringLiteral("frame %1 pixel %2 copied before the call for pixel %3")
                          .arg(frame).arg(pixel + 1).arg(pixel);
}

} // namespace

// Each call comes after its pixel is in the sheet and before the next one.
void TestSheetAssembler::progressFollowsEachCopiedPixel()
{
    // Five solid 3×2 frames on a 3×2 grid, so the sixth cell stays unfilled.
    PixelWatch watch;
    watch.columns = 3;
    watch.width = 3;
    watch.height = 2;
    watch.channels = 3;
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) {
        // The first channel runs 10 to 14 and never equals 128, so the not-yet-copied check can
        // tell the pixels apart.
        const std::vector<unsigned char> colour = {(unsigned char)(10 + i), (unsigned char)(200 - i), 7};
        watch.colours.insert(watch.colours.end(), colour.begin(), colour.end());
        const QString path = m_dir.filePath(QStringLiteral("watch%1.tga").arg(i));
        QVERIFY(tga::writeFrame(path, tga::solid(3, 2, colour), tga::Format(2, 24)).width > 0);
        paths.push_back(path.toUtf8().toStdString());
    }
    Sheet sheet;
    watch.sheet = &sheet;
    QCOMPARE(assembleSheet(paths, 3, 2, sheet, watchPixel, &watch).error, SheetError::None);
    QCOMPARE(watch.calls, 5 * 6);
    QVERIFY2(watch.fault.isEmpty(), qPrintable(watch.fault));
}

void TestSheetAssembler::finalTotalOfEveryFullGridUpTo100()
{
    const QString dot = m_dir.filePath(QStringLiteral("dot.tga"));
    QVERIFY(tga::writeFrame(dot, tga::solid(1, 1, {9}), tga::Format(3, 8)).width > 0);
    const std::string path = dot.toUtf8().toStdString();
    std::set<int> endingAt100;
    int endingAt99 = 0;
    for (int cells = 1; cells <= 100; ++cells) {
        // Cells 1 to 99 use a single row of that many columns; 100 uses 10×10, so rows = cells /
        // columns is 1, or 10 at 100.
        const int columns = cells == 100 ? 10 : cells;
        const int rows = cells / columns;
        Sheet sheet;
        Recorder recorder;
        QCOMPARE(assembleSheet(std::vector<std::string>(size_t(cells), path), columns, rows, sheet, record,
                               &recorder).error,
                 SheetError::None);
        QCOMPARE(int(recorder.calls.size()), cells);
        // Each sheet has exactly cells one-pixel frames, so the last call's total is the bar's
        // final value.
        const int total = recorder.calls.back().total;
        if (total == 100)
            endingAt100.insert(cells);
        else if (total == 99)
            ++endingAt99;
        else
            QFAIL(qPrintable(QStringLiteral("%1 cells end at %2").arg(cells).arg(total)));
    }
    // 41 + 59 covers all 100 grids, and the exact set must match EndingAt100.
    QCOMPARE(int(endingAt100.size()), 41);
    QCOMPARE(endingAt99, 59);
    QVERIFY(endingAt100 == EndingAt100);
}

void TestSheetAssembler::finalTotalOfLargerGrids_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("total");

    QTest::newRow("9 x 9") << 9 << 9 << 99;
    QTest::newRow("12 x 12") << 12 << 12 << 99;
    QTest::newRow("99 x 99") << 99 << 99 << 99;
    QTest::newRow("16 x 8") << 16 << 8 << 100;
    QTest::newRow("16 x 16") << 16 << 16 << 100;
    QTest::newRow("32 x 32") << 32 << 32 << 100;
    QTest::newRow("1 x 31") << 1 << 31 << 100;
    QTest::newRow("3 x 1") << 3 << 1 << 99;
}

void TestSheetAssembler::finalTotalOfLargerGrids()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, total);

    // Writes the same dot.tga as the test above, overwriting it.
    const QString dot = m_dir.filePath(QStringLiteral("dot.tga"));
    QVERIFY(tga::writeFrame(dot, tga::solid(1, 1, {9}), tga::Format(3, 8)).width > 0);
    const std::string path = dot.toUtf8().toStdString();
    Sheet sheet;
    Recorder recorder;
    QCOMPARE(assembleSheet(std::vector<std::string>(size_t(columns * rows), path), columns, rows, sheet, record,
                           &recorder).error,
             SheetError::None);
    // The last call is the last pixel of the last frame, so its image value must be 100 as well.
    QCOMPARE(recorder.calls.back().total, total);
    QCOMPARE(recorder.calls.back().image, 100);
}

QTEST_MAIN(TestSheetAssembler)
#include "tst_sheetassembler.moc"
