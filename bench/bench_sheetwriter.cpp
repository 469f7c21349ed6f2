// Times writeSheetFile on a 2560 x 2560 RGBA sheet against one fwrite of
// the same number of bytes, both into a fresh folder on the same disk.

#include "sheetwriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const int Width = 2560;
const int Height = 2560;
const int Channels = 4;
const int Repetitions = 5;

using Clock = std::chrono::steady_clock;

// steady_clock never goes backwards, so a change of the wall clock cannot distort a run.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both the fwrite count and fclose must succeed, because buffered bytes are only flushed, and can
// only fail, at close.
bool writeWhole(const std::string &name, const std::vector<unsigned char> &bytes)
{
    FILE *stream = std::fopen(name.c_str(), "wb");
    if (!stream)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    return std::fclose(stream) == 0 && written;
}

} // namespace

int main()
{
    std::error_code error;
    // mkdtemp replaces the trailing XXXXXX in place, which is why pattern's writable buffer is
    // passed and then reused as the folder name.
    std::string pattern = (std::filesystem::temp_directory_path(error) / "kelmora-bench-XXXXXX").string();
    if (error || !mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    const std::string sheetName = (folder / "sheet.tga").string();
    const std::string blockName = (folder / "block.bin").string();

    const size_t pixelBytes = size_t(Width) * Height * Channels;
    std::vector<unsigned char> pixels(pixelBytes);
    for (size_t i = 0; i < pixelBytes; ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 + i / 4096);
    // The single write gets exactly as many bytes as the sheet file holds.
    const std::vector<unsigned char> block(18 + pixelBytes, 0x5A);

    // Starting far above any real time makes the first run always the best so far.
    double bestSheet = 1e9;
    double bestBlock = 1e9;
    bool ok = true;
    for (int run = 0; run < Repetitions && ok; ++run) {
        Clock::time_point start = Clock::now();
        // Only a return of 1 counts as success for writeSheetFile.
        ok = writeSheetFile(sheetName.c_str(), Width, Height, Channels, pixels.data()) == 1;
        bestSheet = std::min(bestSheet, secondsSince(start));

        start = Clock::now();
        // writeWhole comes before "&& ok", so the single write is still made and timed after a
        // failed sheet write.
        ok = writeWhole(blockName, block) && ok;
        bestBlock = std::min(bestBlock, secondsSince(start));

        // The sheet must hold exactly as many bytes as the block: 18 + 26,214,400 = 26,214,418.
        ok = ok && std::filesystem::file_size(sheetName, error) == block.size();
    }
    // The folder is removed before any result is reported, whether or not a write failed.
    std::filesystem::remove_all(folder, error);
    if (!ok) {
        std::fprintf(stderr, "a write failed\n");
        return 1;
    }

    std::printf("%d x %d x %d sheet, %zu bytes, best of %d\n", Width, Height, Channels,
                block.size(), Repetitions);
    std::printf("writeSheetFile: %8.2f ms\n", bestSheet * 1000.0);
    std::printf("single fwrite:  %8.2f ms\n", bestBlock * 1000.0);
    // Both numbers are best-of-5 minimums, and a ratio above 1 is the overhead of the byte-by-byte
    // writer over one block write.
    std::printf("ratio:          %8.2f\n", bestSheet / bestBlock);
    return 0;
}
