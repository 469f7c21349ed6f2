// The build that Create runs, without the window, for measuring its peak
// memory from outside (see .ci/peak-memory):
//   bench_peakmemory frames FOLDER   writes 100 frames of 256 x 256 RGBA
//   bench_peakmemory build FOLDER SHEET
//                                    builds them on a 10 x 10 grid and
//                                    writes the sheet, then prints its size

#include "sheetassembler.h"
#include "sheetwriter.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int FrameSide = 256;
const int GridSide = 10;
const int FrameCount = GridSide * GridSide;

// "%03d" gives names such as /frame007.tga, well within the 32-byte buffer, and the same names as
// the frames command writes.
std::string framePath(const std::string &folder, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "/frame%03d.tga", i);
    return folder + name;
}

int writeFrames(const std::string &folder)
{
    // One buffer serves all frames, so writing the frames never holds more than a single frame in
    // memory.
    std::vector<unsigned char> pixels(size_t(FrameSide) * FrameSide * 4);
    for (int i = 0; i < FrameCount; ++i) {
        for (size_t p = 0; p < pixels.size(); ++p)
            pixels[p] = static_cast<unsigned char>(p * 7 + size_t(i) * 13 + p / 4096);
        if (!writeSheetFile(framePath(folder, i).c_str(), FrameSide, FrameSide, 4, pixels.data())) {
            std::fprintf(stderr, "can't write %s\n", framePath(folder, i).c_str());
            return 1;
        }
    }
    return 0;
}

// The build is given a callback that does nothing, so progress reports add no output or work to
// the memory being measured.
void ignoreProgress(void *, int, int) {}

int buildSheet(const std::string &folder, const char *sheetName)
{
    std::vector<std::string> paths;
    for (int i = 0; i < FrameCount; ++i)
        paths.push_back(framePath(folder, i));
    Sheet sheet;
    // The grid is 10 columns by 10 rows, and no context is passed since ignoreProgress never reads
    // it.
    const SheetOutcome outcome =
        assembleSheet(paths, GridSide, GridSide, sheet, &ignoreProgress, nullptr);
    if (outcome.error != SheetError::None) {
        std::fprintf(stderr, "the build failed at frame %d\n", outcome.frame);
        return 1;
    }
    // The sheet is written as well, so any memory the writer needs counts toward the peak.
    if (!writeSheetFile(sheetName, sheet.width, sheet.height, sheet.channels, sheet.pixels)) {
        std::fprintf(stderr, "can't write %s\n", sheetName);
        return 1;
    }
    // For this grid it prints 2560 x 2560 x 4 = 26,214,400 bytes; the product is taken in size_t
    // so it cannot overflow int.
    std::printf("sheet: %d x %d x %d = %zu bytes\n", sheet.width, sheet.height, sheet.channels,
                size_t(sheet.width) * size_t(sheet.height) * size_t(sheet.channels));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "frames") == 0)
        return writeFrames(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "build") == 0)
        return buildSheet(argv[2], argv[3]);
    // Exit status 2 marks wrong arguments, apart from 1, which marks a failed write or build.
    std::fprintf(stderr, "usage: %s frames FOLDER | build FOLDER SHEET\n", argv[0]);
    return 2;
}
