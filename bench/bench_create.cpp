// Times Create in the real window for 100 frames of 256 x 256 RGBA on a
// 10 x 10 grid, against ImageMagick's montage making the same sheet from
// the same files. Runs on the offscreen platform unless told otherwise.

#include "sheetwriter.h"
#include "tgafixture.h"
#include "windowdriver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Each frame is 256 x 256 with four bytes a pixel, and the 10 x 10 grid makes the sheet 2560 x
// 2560.
const int FrameSide = 256;
const int GridSide = 10;
const int FrameCount = GridSide * GridSide;
const int Runs = 5;

// The vector is taken by value, so sorting it leaves the caller's runs in their timed order for
// printRuns. With 5 runs it returns index 2, the true middle; an even count would give the upper
// of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printRuns(const char *name, const std::vector<double> &seconds)
{
    // The label is padded to 15 columns, which the longer label fills exactly, so both rows of
    // times line up.
    std::printf("%-15s", name);
    for (double s : seconds)
        std::printf(" %7.1f", s * 1000.0);
    std::printf("  ms, median %7.1f ms\n", median(seconds) * 1000.0);
}

bool writeFrames(const QString &folder, QStringList *paths)
{
    // One buffer is reused for all 100 frames and refilled for each, so every frame differs from
    // the others.
    std::vector<unsigned char> pixels(size_t(FrameSide) * FrameSide * 4);
    for (int i = 0; i < FrameCount; ++i) {
        // No alpha of 0: montage would clear the colour of such a pixel.
        for (size_t p = 0; p < pixels.size(); ++p)
            pixels[p] = static_cast<unsigned char>((p * 31 + size_t(i) * 57 + p / 1024) | (p % 4 == 3 ? 1 : 0));
        // The three-digit zero-padded number (frame000 to frame099) keeps the names in the same
        // order as the list.
        const QString path = folder + QStringLiteral("/frame%1.tga").arg(i, 3, 10, QLatin1Char('0'));
        if (!writeSheetFile(path.toUtf8().constData(), FrameSide, FrameSide, 4,
                            pixels.data()))
            return false;
        *paths << path;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform is read when QApplication is built, so this must come first, and a platform the
    // caller has set is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The frames, the sheet and the montage output all live in this folder, which QTemporaryDir
    // removes when main returns.
    QTemporaryDir folder;
    QStringList frames;
    if (!folder.isValid() || !writeFrames(folder.path(), &frames)) {
        std::fprintf(stderr, "cannot write the frames\n");
        return 1;
    }
    const QString sheetName = folder.filePath(QStringLiteral("sheet.tga"));
    const QString montageName = folder.filePath(QStringLiteral("montage.tga"));

    WindowDriver window;
    // The dialogs are answered once, before any timing, so each timed run covers Create alone; the
    // check that a 10 x 10 grid was chosen ensures that both programs lay out the same sheet.
    if (!window.open(frames) || !window.saveAs(sheetName) || window.columns() != GridSide
        || window.rows() != GridSide) {
        std::fprintf(stderr, "the dialogs were not answered as expected\n");
        return 1;
    }

    // The expected file is the 18-byte header plus every pixel: 18 + 2560 * 2560 * 4 = 26,214,418
    // bytes.
    const qint64 sheetBytes = 18 + qint64(GridSide) * FrameSide * GridSide * FrameSide * 4;
    std::vector<double> kelmora;
    for (int run = 0; run < Runs; ++run) {
        // Removing the sheet first means the size check can only pass if this run wrote the file.
        QFile::remove(sheetName);
        QElapsedTimer clock;
        clock.start();
        const BoxSeen box = window.create();
        kelmora.push_back(double(clock.nsecsElapsed()) / 1e9);
        // A run counts only if no box was counted, the total bar reached 100 and the file has the
        // exact size; otherwise the benchmark stops without printing any times.
        if (box.count != 0 || window.totalBar() != 100 || QFileInfo(sheetName).size() != sheetBytes) {
            std::fprintf(stderr, "Create did not write the sheet\n");
            return 1;
        }
    }

    const QString montage = QStandardPaths::findExecutable(QStringLiteral("montage"));
    if (montage.isEmpty()) {
        std::fprintf(stderr, "ImageMagick's montage is not installed\n");
        return 1;
    }
    QStringList arguments = frames;
    // The frames come first and the output name last; "-tile 10x10" sets the grid, "+0+0" leaves
    // no gap between cells, and "none" gives a transparent background.
    arguments << QStringLiteral("-tile") << QStringLiteral("%1x%1").arg(GridSide)
              << QStringLiteral("-geometry") << QStringLiteral("+0+0")
              << QStringLiteral("-background") << QStringLiteral("none") << montageName;
    std::vector<double> magick;
    for (int run = 0; run < Runs; ++run) {
        QFile::remove(montageName);
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        // The timed span includes starting the process, so montage pays for its own start-up in
        // every run.
        process.start(montage, arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            std::fprintf(stderr, "montage failed: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        magick.push_back(double(clock.nsecsElapsed()) / 1e9);
    }

    // Both programs must have placed the same pixels for the times to
    // compare. montage's TGA file, read as the format says, holds the rows
    // of cells bottom-up (the first frame at the bottom left), every frame
    // upright: compare cell row by cell row.
    const std::vector<unsigned char> ours = tga::readWithImageMagick(sheetName).pixels;
    const std::vector<unsigned char> theirs = tga::readWithImageMagick(montageName).pixels;
    // One row of cells is 10 * 256 * 256 * 4 = 2,621,440 bytes. Row 0 of ours is compared with the
    // montage row that starts at 9 * 2,621,440.
    const size_t cellRowBytes = size_t(GridSide) * FrameSide * FrameSide * 4;
    // An empty read or any size mismatch counts as different before any bytes are compared.
    bool same = !ours.empty() && ours.size() == theirs.size() && ours.size() == GridSide * cellRowBytes;
    for (int row = 0; same && row < GridSide; ++row)
        same = std::equal(ours.begin() + row * cellRowBytes, ours.begin() + (row + 1) * cellRowBytes,
                          theirs.begin() + (GridSide - 1 - row) * cellRowBytes);

    const double kelmoraTime = median(kelmora);
    const double montageTime = median(magick);
    std::printf("%d frames of %d x %d RGBA on a %d x %d grid, median of %d runs\n", FrameCount,
                FrameSide, FrameSide, GridSide, GridSide, Runs);
    printRuns("Kelmora Create:", kelmora);
    printRuns("montage:", magick);
    // A ratio below 1 means Create was faster, and the goal asks for at most a fifth of montage's
    // median time.
    std::printf("ratio of the medians: %.3f (Kelmora / montage; goal at most 0.2)\n",
                kelmoraTime / montageTime);
    std::printf("same sheet: %s\n", same ? "yes" : "NO");
    // The times are printed even when the sheets differ, but the exit status still reports the
    // mismatch.
    return same ? 0 : 1;
}
