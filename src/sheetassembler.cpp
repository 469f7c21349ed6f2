/*
 * Builds one grid sheet from frame files, read in order and each copied into its own cell. Each
 * frame's header is read through FrameReader and checked against the first frame's width, height
 * and channel count before its pixels are decoded. The first frame also fixes the sheet's size,
 * which is checked against the limits before the block is allocated. FramePixels hands each
 * decoded frame back to FrameReader when its pass ends. Every error goes through failure, which
 * empties the sheet, so the caller gets either a whole sheet or none.
 */
#include "sheetassembler.h"

#include "framereader.h"

#include <cstdlib>
#include <cstring>

namespace {

const long long MaxSheetDimension = 65535;

// Returns a decoded frame's block to FrameReader::releaseFrame on every way out of a loop pass,
// early returns included; copying is deleted so the block is released only once.
struct FramePixels
{
    explicit FramePixels(unsigned char *p) : pixels(p) {}
    ~FramePixels() { FrameReader::releaseFrame(pixels); }
    FramePixels(const FramePixels &) = delete;
    FramePixels &operator=(const FramePixels &) = delete;
    unsigned char *pixels;
};

void copyFrame(Sheet &sheet, const unsigned char *frame, int w, int h, int k, int i,
               int columns, int cells, ProgressFunction progress, void *context)
{
    // Frames fill the grid row by row: with 3 columns, frame 4 goes to column 1, row 1; with 2x2
    // frames of 3 channels on a 6-pixel-wide sheet, a sheet row is 18 bytes and that cell starts
    // at byte 1*2*18 + 1*2*3 = 42.
    const int column = i % columns;
    const int row = i / columns;
    const size_t sheetRow = size_t(k) * size_t(sheet.width);
    unsigned char *cell = sheet.pixels + size_t(row) * size_t(h) * sheetRow
                        + size_t(column) * size_t(w) * size_t(k);
    // One cell's share of the total bar, rounded once to single precision;
    // the product is truncated as it stands, not rounded back to float.
    const float step = 100.0f / float(cells);
    // With 4 cells the step is 25, so frame 1 reports 25 while it is copied and 50 at its last
    // pixel.
    const int totalBefore = int(double(i) * double(step));
    const int totalAfter = int(double(i + 1) * double(step));
    for (int y = 0; y < h; ++y) {
        unsigned char *target = cell + size_t(y) * sheetRow;
        const unsigned char *source = frame + size_t(y) * size_t(w) * size_t(k);
        for (int x = 0; x < w; ++x) {
            std::memcpy(target, source, size_t(k));
            target += k;
            source += k;
            // Only the frame's last pixel fills the image bar and counts
            // the frame in the total; every pixel before it shows 0 and the
            // frames before this one.
            const bool done = y == h - 1 && x == w - 1;
            progress(context, done ? 100 : 0, done ? totalAfter : totalBefore);
        }
    }
}

// Frees and zeroes together, so the destructor never frees the block a second time; run before
// building and on every failure.
void clear(Sheet &sheet)
{
    std::free(sheet.pixels);
    sheet.pixels = nullptr;
    sheet.width = 0;
    sheet.height = 0;
    sheet.channels = 0;
}

SheetOutcome failure(SheetOutcome outcome, SheetError error, Sheet &sheet)
{
    outcome.error = error;
    clear(sheet);
    return outcome;
}

} // namespace

Sheet::~Sheet()
{
    std::free(pixels);
}

SheetOutcome assembleSheet(const std::vector<std::string> &paths, int columns, int rows,
                           Sheet &sheet, ProgressFunction progress, void *context,
                           long long maxSheetBytes)
{
    clear(sheet);
    SheetOutcome outcome;
    const long long byteLimit = maxSheetBytes < MaxSheetBytes ? maxSheetBytes : MaxSheetBytes;
    const int cells = columns * rows;
    int expectedWidth = 0, expectedHeight = 0, expectedChannels = 0;

    // With no paths the loop is skipped, and the cleared, empty sheet comes back with error None.
    for (int i = 0; i < int(paths.size()); ++i) {
        outcome.frame = i;
        FrameReader reader(paths[size_t(i)].c_str());
        int w = 0, h = 0, k = 0;
        if (!reader.readHeader(&w, &h, &k)) {
            outcome.systemError = reader.openError();
            // A nonzero openError is kept in systemError and reported as UnopenableFrame; zero
            // counts as UnreadableFrame.
            return failure(outcome, outcome.systemError ? SheetError::UnopenableFrame : SheetError::UnreadableFrame,
                           sheet);
        }
        if (i == 0) {
            expectedWidth = w;
            expectedHeight = h;
            expectedChannels = k;
            outcome.sheetWidth = (long long)columns * w;
            outcome.sheetHeight = (long long)rows * h;
            // Computed in long long before anything is allocated: 4 columns of 256-pixel frames
            // make a 1024-wide sheet, and 1024 x 1024 x 4 channels is 4194304 bytes.
            if (outcome.sheetWidth > MaxSheetDimension || outcome.sheetHeight > MaxSheetDimension
                || outcome.sheetWidth * outcome.sheetHeight * k > byteLimit)
                return failure(outcome, SheetError::TooLarge, sheet);
        } else if (w != expectedWidth || h != expectedHeight) {
            return failure(outcome, SheetError::Resolution, sheet);
        } else if (k != expectedChannels) {
            return failure(outcome, SheetError::Channels, sheet);
        }

        int decodedWidth = 0, decodedHeight = 0, decodedChannels = 0;
        FramePixels frame(reader.readPixels(&decodedWidth, &decodedHeight, &decodedChannels));
        reader.close();
        // A null block counts as OutOfMemory only when the reader says so; otherwise it is
        // UnreadableFrame, as is a decode whose size differs from the header's.
        if (!frame.pixels && reader.ranOutOfMemory())
            return failure(outcome, SheetError::OutOfMemory, sheet);
        if (!frame.pixels || decodedWidth != w || decodedHeight != h || decodedChannels != k)
            return failure(outcome, SheetError::UnreadableFrame, sheet);

        // Allocated only once the first frame has decoded, so a bad first frame never costs a
        // sheet-sized block; the size_t product is bounded by byteLimit.
        if (i == 0) {
            const size_t bytes = size_t(outcome.sheetWidth) * size_t(outcome.sheetHeight) * size_t(k);
            sheet.pixels = static_cast<unsigned char *>(std::malloc(bytes));
            if (!sheet.pixels)
                return failure(outcome, SheetError::OutOfMemory, sheet);
            // Filled before any copy, since cells after the last frame are never written.
            std::memset(sheet.pixels, 128, bytes);
            sheet.width = int(outcome.sheetWidth);
            sheet.height = int(outcome.sheetHeight);
            sheet.channels = k;
        }
        copyFrame(sheet, frame.pixels, w, h, k, i, columns, cells, progress, context);
    }
    // -1 marks that no frame is at fault.
    outcome.frame = -1;
    return outcome;
}
