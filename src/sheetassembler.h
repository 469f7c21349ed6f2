#ifndef SHEETASSEMBLER_H
#define SHEETASSEMBLER_H

#include <string>
#include <vector>

// A sheet of pixels held in one malloc'd block, rows from the top,
// channels interleaved; it releases the block itself.
struct Sheet
{
    Sheet() = default;
    ~Sheet();
    Sheet(const Sheet &) = delete;
    Sheet &operator=(const Sheet &) = delete;

    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char *pixels = nullptr;
};

enum class SheetError {
    None,
    UnopenableFrame,   // can't be opened; systemError says why
    UnreadableFrame,   // no regular file, no TGA image, or cut short
    Resolution,        // width or height differs from the first frame's
    Channels,          // channel count differs from the first frame's
    TooLarge,          // wider or taller than a TGA file holds, or too many bytes
    OutOfMemory,       // for the sheet or for decoding a frame
};

struct SheetOutcome
{
    SheetError error = SheetError::None;
    int frame = -1;              // the frame at fault
    int systemError = 0;         // an errno value
    long long sheetWidth = 0;    // the sheet the first frame asked for
    long long sheetHeight = 0;
};

// Receives the image bar's and the total bar's percentages.
using ProgressFunction = void (*)(void *context, int image, int total);

// The largest sheet, in bytes, that the program builds.
const long long MaxSheetBytes = 2147483647;

// Reads the frames (UTF-8 paths) one by one and copies frame i into the
// cell at column i % columns, row i / columns of a sheet of columns x rows
// cells, reporting progress after every copied pixel. Cells without a
// frame keep the byte 128. columns and rows must be above 0 and their
// product at least the number of frames. No frames give an empty sheet.
// Each frame's header is checked before its pixels are decoded, and the
// first frame's before the sheet is allocated: a sheet wider or taller
// than 65535 pixels or of more than maxSheetBytes bytes (never more than
// MaxSheetBytes) is refused. On any error the sheet is left empty.
SheetOutcome assembleSheet(const std::vector<std::string> &paths, int columns, int rows,
                           Sheet &sheet, ProgressFunction progress, void *context,
                           long long maxSheetBytes = MaxSheetBytes);

#endif
