// Feeds each input, as a frame file, through the build that Create runs:
// alone on a 1 x 1 grid, and as the second frame of a 2 x 1 grid after a
// valid first frame of each channel count; a build that succeeds is
// written to a sheet file and read back.
//
// An input on which this fails becomes a test once the fault is fixed:
// make-corpus.py is given it as one of its bad frames (or, where Kelmora
// now reads it, as a good one with its decoded pixels); tst_brokenframes
// drives every frame that the script writes through the window, and the
// fuzzer starts from them.

#include "sheetassembler.h"
#include "sheetwriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#include <sanitizer/msan_interface.h>
#define KELMORA_MSAN 1
#endif
#endif

namespace {

// Far below the program's own limit, so that a header claiming a huge
// image is refused instead of taking gigabytes.
const long long FuzzSheetBytes = 64LL << 20;

const int FirstWidth = 4;
const int FirstHeight = 3;

struct Files
{
    std::string folder;
    std::string frame;
    std::string sheet;
    std::string first[5]; // by channel count
    std::vector<unsigned char> firstPixels[5];
};

Files files;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_frame: %s\n", what);
    std::abort();
}

void requireInitialised(const unsigned char *bytes, size_t count)
{
#ifdef KELMORA_MSAN
    __msan_check_mem_is_initialized(bytes, count);
#else
    (void)bytes;
    (void)count;
#endif
}

void writeFile(const std::string &name, const void *data, size_t size)
{
    FILE *file = std::fopen(name.c_str(), "wb");
    if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
        fail("can't write a temporary file");
}

long long fileSize(const std::string &name)
{
    struct stat status;
    return stat(name.c_str(), &status) == 0 ? (long long)status.st_size : -1;
}

// An uncompressed first frame stored from the top row, grey for one and
// two channels, colour for three and four.
void writeFirstFrame(int channels)
{
    const int pixels = FirstWidth * FirstHeight;
    std::vector<unsigned char> &decoded = files.firstPixels[channels];
    decoded.resize(size_t(pixels * channels));
    for (size_t i = 0; i < decoded.size(); ++i)
        decoded[i] = static_cast<unsigned char>(i * 29 + size_t(channels) * 71 + 3);

    std::vector<unsigned char> data = {
        0, 0, static_cast<unsigned char>(channels <= 2 ? 3 : 2),
        0, 0, 0, 0, 0,
        0, 0, 0, 0,
        FirstWidth, 0, FirstHeight, 0,
        static_cast<unsigned char>(8 * channels),
        static_cast<unsigned char>(0x20 | (channels % 2 == 0 ? 8 : 0)),
    };
    for (int p = 0; p < pixels; ++p) {
        const unsigned char *pixel = &decoded[size_t(p * channels)];
        if (channels >= 3) {
            data.push_back(pixel[2]); // the file holds blue, green, red
            data.push_back(pixel[1]);
            data.push_back(pixel[0]);
            if (channels == 4)
                data.push_back(pixel[3]);
        } else {
            data.insert(data.end(), pixel, pixel + channels);
        }
    }
    writeFile(files.first[channels], data.data(), data.size());
}

struct Progress
{
    long long calls = 0;
    int lastImage = 0;
    int lastTotal = 0;
};

void countProgress(void *context, int image, int total)
{
    auto *progress = static_cast<Progress *>(context);
    if (image < 0 || image > 100 || total < 0 || total > 100)
        fail("progress outside 0 to 100");
    ++progress->calls;
    progress->lastImage = image;
    progress->lastTotal = total;
}

SheetOutcome build(const std::vector<std::string> &paths, int columns, Sheet &sheet,
                   Progress &progress)
{
    const SheetOutcome outcome =
        assembleSheet(paths, columns, 1, sheet, &countProgress, &progress, FuzzSheetBytes);
    if (outcome.error != SheetError::None) {
        if (outcome.frame < 0 || outcome.frame >= int(paths.size()))
            fail("a failed build names no frame");
        return outcome;
    }
    const size_t bytes = size_t(sheet.width) * size_t(sheet.height) * size_t(sheet.channels);
    if (sheet.channels < 1 || sheet.channels > 4 || sheet.width < 1 || sheet.height < 1
        || (long long)bytes > FuzzSheetBytes || !sheet.pixels)
        fail("a built sheet out of bounds");
    requireInitialised(sheet.pixels, bytes);
    return outcome;
}

// The sheet file must hold exactly the header and every pixel, and read
// back as the same pixels (grey written as colour).
void writeAndReadBack(const Sheet &sheet)
{
    if (!writeSheetFile(files.sheet.c_str(), sheet.width, sheet.height, sheet.channels,
                        sheet.pixels))
        fail("a built sheet was not written");
    const int alpha = sheet.channels % 2 == 0 ? 1 : 0;
    const int fileChannels = 3 + alpha;
    const long long pixels = (long long)sheet.width * sheet.height;
    if (fileSize(files.sheet) != 18 + pixels * fileChannels)
        fail("the sheet file has the wrong size");

    Sheet back;
    Progress progress;
    const SheetOutcome outcome = build({files.sheet}, 1, back, progress);
    if (outcome.error != SheetError::None || back.width != sheet.width
        || back.height != sheet.height || back.channels != fileChannels)
        fail("the sheet file does not read back");
    for (long long p = 0; p < pixels; ++p) {
        const unsigned char *from = sheet.pixels + p * sheet.channels;
        const unsigned char *to = back.pixels + p * fileChannels;
        const bool grey = sheet.channels <= 2;
        if (to[0] != from[0] || to[1] != from[grey ? 0 : 1] || to[2] != from[grey ? 0 : 2]
            || (alpha && to[3] != from[sheet.channels - 1]))
            fail("the sheet file reads back other pixels");
    }
    std::remove(files.sheet.c_str());
}

void removeFiles()
{
    for (int channels = 1; channels <= 4; ++channels)
        std::remove(files.first[channels].c_str());
    std::remove(files.frame.c_str());
    std::remove(files.sheet.c_str());
    rmdir(files.folder.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelmora-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        fail("can't make a temporary folder");
    files.folder = name.data();
    files.frame = files.folder + "/frame.tga";
    files.sheet = files.folder + "/sheet.tga";
    for (int channels = 1; channels <= 4; ++channels) {
        files.first[channels] = files.folder + "/first" + char('0' + channels) + ".tga";
        writeFirstFrame(channels);
    }
    std::atexit(removeFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    writeFile(files.frame, data, size);

    Sheet alone;
    Progress aloneProgress;
    const SheetOutcome aloneOutcome = build({files.frame}, 1, alone, aloneProgress);
    const bool aloneBuilt = aloneOutcome.error == SheetError::None;
    if (aloneBuilt) {
        if (aloneProgress.calls != (long long)alone.width * alone.height
            || aloneProgress.lastImage != 100 || aloneProgress.lastTotal != 100)
            fail("the bars did not follow every pixel to 100");
        writeAndReadBack(alone);
    }

    for (int channels = 1; channels <= 4; ++channels) {
        Sheet pair;
        Progress progress;
        const SheetOutcome outcome = build({files.first[channels], files.frame}, 2, pair, progress);
        const bool matches = aloneBuilt && alone.width == FirstWidth
                          && alone.height == FirstHeight && alone.channels == channels;
        if (outcome.error == SheetError::None) {
            if (!matches)
                fail("a second frame was taken that is refused alone or does not match");
            // Cell 0 holds the first frame untouched, cell 1 the frame as it reads alone.
            const size_t row = size_t(FirstWidth * channels);
            for (int y = 0; y < FirstHeight; ++y) {
                const unsigned char *line = pair.pixels + size_t(y) * 2 * row;
                if (std::memcmp(line, &files.firstPixels[channels][y * row], row) != 0
                    || std::memcmp(line + row, alone.pixels + size_t(y) * row, row) != 0)
                    fail("the 2 x 1 sheet holds other pixels than its frames");
            }
            writeAndReadBack(pair);
        } else if (matches) {
            fail("a frame that reads alone was refused as the second frame");
        } else if (outcome.frame != 1) {
            fail("the valid first frame was refused");
        }
    }
    return 0;
}
