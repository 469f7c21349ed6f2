// Writes and reads back sheets and frames in folders and under file names
// beyond ASCII, in the current folder. The same program is built for
// Linux and for Windows; .ci/windows runs both and compares the files
// that the two runs leave behind.
//
// Every file the program's own code opens by its UTF-8 name is made or
// read here by the system's native name (wide on Windows), so a name
// that went to the system in another encoding shows up as a failure.

#include "framereader.h"
#include "sheetassembler.h"
#include "sheetwriter.h"
#include "utf8file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

#if defined(_WIN32)
using NativeChar = wchar_t;
// On Windows a literal gets the L prefix and becomes wide, the form the W system calls take;
// elsewhere it stays narrow, since Linux names are bytes.
#define NATIVE(text) L##text
#else
using NativeChar = char;
#define NATIVE(text) text
#endif

// One name in both forms: the UTF-8 bytes that the program hands on and
// the system's own form, written in the same source characters.
struct Name
{
    const char *utf8;
    const NativeChar *native;
};
// Both halves come from one source literal, u8 for the UTF-8 form and NATIVE for the system form,
// so they name the same file; if the program converts the UTF-8 half wrongly, it reaches a
// different name than the native half does.
#define NAME(text) Name{u8##text, NATIVE(text)}

// Counts of checks; main turns any failure into exit status 1.
int passed = 0;
int failed = 0;

void check(bool ok, const char *what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what);
    }
}

FILE *openNative(const NativeChar *name, bool write)
{
#if defined(_WIN32)
    // Binary mode, so the bytes here are exactly those on disk; text mode on Windows would alter
    // CR, LF and Ctrl-Z.
    return _wfopen(name, write ? L"wb" : L"rb");
#else
    return std::fopen(name, write ? "wb" : "rb");
#endif
}

// Fails also when the folder already exists, which is why main asks to be run in an empty folder.
bool makeFolder(const NativeChar *name)
{
#if defined(_WIN32)
    return CreateDirectoryW(name, nullptr) != 0;
#else
    return mkdir(name, 0777) == 0;
#endif
}

bool exists(const NativeChar *name)
{
#if defined(_WIN32)
    return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status;
    return stat(name, &status) == 0;
#endif
}

std::string currentFolder()
{
#if defined(_WIN32)
    wchar_t wide[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, wide);
    // Zero means failure, and a length of MAX_PATH or more means the name did not fit; the empty
    // string then tells checkAssembly that the folder is unknown.
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    // One UTF-16 unit needs at most three UTF-8 bytes and a surrogate pair four, so four bytes per
    // unit suffice; -1 converts the terminator too.
    char utf8[4 * MAX_PATH];
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof utf8, nullptr, nullptr) == 0)
        return std::string();
    // Separated by '/', as the file dialog gives names.
    std::string name = utf8;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
#else
    char name[4096];
    return getcwd(name, sizeof name) ? name : std::string();
#endif
}

bool writeNative(const NativeChar *name, const Bytes &bytes)
{
    FILE *file = openNative(name, true);
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is checked because buffered bytes may only fail on the flush at close; the file is
    // closed even when fwrite fell short.
    return std::fclose(file) == 0 && written;
}

bool readNative(const NativeChar *name, Bytes &bytes)
{
    bytes.clear();
    FILE *file = openNative(name, false);
    if (!file)
        return false;
    unsigned char chunk[4096];
    size_t got;
    // fread returns 0 both at end of file and on error; ferror then tells the two apart.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

Bytes header(int width, int height, int depth, int descriptor)
{
    // An 18-byte header that is zero except at byte 2, which makeFrames changes to mark a
    // run-length encoded frame, and at the fields from the parameters. Width and height are
    // little-endian 16-bit values at bytes 12 to 15, followed by the bit count and the descriptor.
    return {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            (unsigned char)(width & 0xFF), (unsigned char)(width >> 8),
            (unsigned char)(height & 0xFF), (unsigned char)(height >> 8),
            (unsigned char)depth, (unsigned char)descriptor};
}

Bytes join(Bytes first, const Bytes &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Parents come before children, because main makes the folders in this order, one level at a time.
const Name folders[] = {
    NAME("Zoë"),
    NAME("Zoë/Ελληνικά"),
    NAME("Zoë/日本語のフォルダ"),
};

struct SheetCase
{
    const char *what;
    Name name;
    int width, height, channels;
    Bytes pixels;
    Bytes expected;
};

std::vector<SheetCase> sheetCases()
{
    // Built apart because its pixel bytes are too many to list. Width 300 is 0x012C, stored as 2C
    // 01, with height 1 and 24 bits. resize then adds 300 pixels × 3 = 900 bytes of 0x40, since
    // each grey byte is repeated into three channels.
    Bytes wideExpected = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x2C, 0x01, 0x01, 0x00, 0x18, 0x00};
    wideExpected.resize(18 + 900, 0x40);
    // In the first case the rows, given top first (11 12 13, 21 22 23 / 31 32 33, 41 42 43), come
    // out bottom row first with each pixel's channels reversed: 33 32 31 43 42 41, then 13 12 11
    // 23 22 21. Grey becomes three equal bytes, and grey+alpha adds the alpha as a fourth.
    return {
        {"2x2 RGB sheet, 30 bytes", NAME("Zoë/φύλλο 2×2.tga"), 2, 2, 3,
         {0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33, 0x41, 0x42, 0x43},
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x02, 0x00, 0x02, 0x00, 0x18, 0x00,
          0x33, 0x32, 0x31, 0x43, 0x42, 0x41,
          0x13, 0x12, 0x11, 0x23, 0x22, 0x21}},
        {"2x1 RGBA sheet, 26 bytes", NAME("Zoë/Ελληνικά/άλφα.tga"), 2, 1, 4,
         {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0x80},
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x02, 0x00, 0x01, 0x00, 0x20, 0x08,
          0x30, 0x20, 0x10, 0xFF, 0x60, 0x50, 0x40, 0x80}},
        {"1x1 grey+alpha sheet, 22 bytes", NAME("Zoë/日本語のフォルダ/灰色とアルファ.tga"), 1, 1, 2,
         {0x40, 0xC0},
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x01, 0x00, 0x01, 0x00, 0x20, 0x08,
          0x40, 0x40, 0x40, 0xC0}},
        // U+2000B lies beyond 16 bits: two UTF-16 units on Windows.
        {"1x1 grey sheet, 21 bytes", NAME("Zoë/日本語のフォルダ/灰色𠀋.tga"), 1, 1, 1,
         {0x40},
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x01, 0x00, 0x01, 0x00, 0x18, 0x00,
          0x40, 0x40, 0x40}},
        {"300 pixels wide", NAME("Zoë/Ελληνικά/πλατύ φύλλο.tga"), 300, 1, 1,
         Bytes(300, 0x40), wideExpected},
        {"0x0 sheet, header alone", NAME("Zoë/Ελληνικά/κενό.tga"), 0, 0, 0,
         {},
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x20, 0x08}},
        // Bytes that a text-mode stream would change: CR, LF and Ctrl-Z.
        {"line ends and Ctrl-Z pass unchanged", NAME("Zoë/日本語のフォルダ/改行.tga"), 2, 1, 3,
         {0x0A, 0x0D, 0x1A, 0x1A, 0x0A, 0x0D},
         {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x02, 0x00, 0x01, 0x00, 0x18, 0x00,
          0x1A, 0x0D, 0x0A, 0x0D, 0x0A, 0x1A}},
    };
}

void checkSheetTables()
{
    for (const SheetCase &row : sheetCases()) {
        const std::string what = std::string(row.what) + ": ";
        // A sheet with no pixels passes nullptr rather than the data pointer of an empty vector;
        // every check here reads a return value of 1 as success.
        check(writeSheetFile(row.name.utf8, row.width, row.height, row.channels,
                             row.pixels.empty() ? nullptr : row.pixels.data()) == 1,
              (what + "written").c_str());
        Bytes bytes;
        // Reading by the native name is the real test: a wrongly converted name would leave the
        // file under another name, and this read would fail.
        check(readNative(row.name.native, bytes), (what + "found by its native name").c_str());
        check(bytes == row.expected, (what + "bytes as expected").c_str());
    }

    // A longer file at the destination is replaced whole.
    const Name replaced = NAME("Zoë/Ελληνικά/παλιό αρχείο.tga");
    check(writeNative(replaced.native, Bytes(100, 0x55)), "old file made");
    const unsigned char grey = 0x40;
    check(writeSheetFile(replaced.utf8, 1, 1, 1, &grey) == 1, "old file overwritten");
    Bytes bytes;
    // The old file held 100 bytes, so a result of exactly 21 bytes (header plus 40 40 40) shows
    // that none of its tail survived.
    check(readNative(replaced.native, bytes)
              && bytes == join(header(1, 1, 24, 0), {0x40, 0x40, 0x40}),
          "old file replaced whole");

#if defined(_WIN32)
    // A replaced file keeps its attributes.
    check(SetFileAttributesW(replaced.native, FILE_ATTRIBUTE_HIDDEN)
              && writeSheetFile(replaced.utf8, 1, 1, 1, &grey) == 1
              && (GetFileAttributesW(replaced.native) & FILE_ATTRIBUTE_HIDDEN),
          "replaced file still hidden");
    SetFileAttributesW(replaced.native, FILE_ATTRIBUTE_NORMAL);
#endif

    // errno is cleared first, so EISDIR can only come from this call refusing a folder as its
    // destination.
    errno = 0;
    check(writeSheetFile(folders[1].utf8, 1, 1, 1, &grey) == 0 && errno == EISDIR,
          "folder as destination refused");

    const Name missing = NAME("Zoë/無いフォルダ/φύλλο.tga");
    check(writeSheetFile(missing.utf8, 1, 1, 1, &grey) == 0, "missing folder refused");
    // The writer must fail rather than create the missing parent folder.
    check(!exists(NATIVE("Zoë/無いフォルダ")), "missing folder not made");
}

// A sheet written by the writer reads back through the frame reader.
void checkSheetReadBack()
{
    // This is the file written by the first sheet case, so it must run after checkSheetTables. The
    // reader has to undo the writer's row flip and channel swap to give back the original
    // top-first bytes.
    const char *name = u8"Zoë/φύλλο 2×2.tga";
    FrameReader reader(name);
    int width = 0, height = 0, channels = 0;
    check(reader.readHeader(&width, &height, &channels) && width == 2 && height == 2
              && channels == 3,
          "written sheet: header read back");
    unsigned char *pixels = reader.readPixels(&width, &height, &channels);
    check(pixels && Bytes(pixels, pixels + 12)
                        == Bytes{0x11, 0x12, 0x13, 0x21, 0x22, 0x23,
                                 0x31, 0x32, 0x33, 0x41, 0x42, 0x43},
          "written sheet: pixels read back");
    FrameReader::releaseFrame(pixels);
}

// Three 2x2 RGB frames, made by their native names, in three folders.
const Name frameNames[] = {
    NAME("Zoë/καρέ α.tga"),
    NAME("Zoë/Ελληνικά/καρέ β.tga"),
    NAME("Zoë/日本語のフォルダ/フレーム 3.tga"),
};

void makeFrames()
{
    // Uncompressed, bottom row first.
    const Bytes first = join(header(2, 2, 24, 0),
                             {0x16, 0x15, 0x14, 0x19, 0x18, 0x17,
                              0x1A, 0x0D, 0x0A, 0x13, 0x12, 0x11});
    // Run-length encoded, top row first: a run of two, then two raw pixels.
    Bytes second = header(2, 2, 24, 0x20);
    // Byte 2 is changed from the value header() writes, which marks this frame run-length encoded.
    second[2] = 0x0A;
    // 0x81 has its high bit set for a run and holds the count minus one in its low bits, so pixel
    // 23 22 21 appears twice. 0x01 starts a raw packet of 1 + 1 = 2 pixels, stored as they follow.
    second = join(second, {0x81, 0x23, 0x22, 0x21,
                           0x01, 0x26, 0x25, 0x24, 0x0D, 0x0A, 0x1A});
    // Uncompressed, top row first.
    const Bytes third = join(header(2, 2, 24, 0x20),
                             {0x33, 0x32, 0x31, 0x36, 0x35, 0x34,
                              0x39, 0x38, 0x37, 0x3C, 0x3B, 0x3A});
    check(writeNative(frameNames[0].native, first)
              && writeNative(frameNames[1].native, second)
              && writeNative(frameNames[2].native, third),
          "frames made by their native names");
}

void checkFrameReader()
{
    FrameReader reader(frameNames[1].utf8);
    int width = 0, height = 0, channels = 0;
    check(reader.readHeader(&width, &height, &channels) && width == 2 && height == 2
              && channels == 3,
          "encoded frame: header");
    unsigned char *pixels = reader.readPixels(&width, &height, &channels);
    // The run yields 21 22 23 twice and the raw pixels give 24 25 26 and 1A 0A 0D. Each pixel's
    // channels are reversed from file order, and the rows come top first, as the descriptor says.
    check(pixels && Bytes(pixels, pixels + 12)
                        == Bytes{0x21, 0x22, 0x23, 0x21, 0x22, 0x23,
                                 0x24, 0x25, 0x26, 0x1A, 0x0A, 0x0D},
          "encoded frame: pixels");
    FrameReader::releaseFrame(pixels);
}

void ignoreProgress(void *, int, int) {}

void checkAssembly()
{
    // The second frame by its full name, as the file dialog gives it.
    const std::string folder = currentFolder();
    check(!folder.empty(), "current folder known");
    // Relative names are mixed with an absolute one built from currentFolder, so both kinds of
    // path reach the assembler.
    const std::vector<std::string> paths = {
        frameNames[0].utf8,
        folder + "/" + frameNames[1].utf8,
        frameNames[2].utf8,
    };
    Sheet sheet;
    // Three 2x2 frames in 2 columns and 2 rows make a 4x4 sheet. The frames fill it left to right,
    // then down, leaving the bottom-right cell without a frame.
    const SheetOutcome outcome = assembleSheet(paths, 2, 2, sheet, ignoreProgress, nullptr);
    check(outcome.error == SheetError::None && sheet.width == 4 && sheet.height == 4
              && sheet.channels == 3,
          "frames assembled");
    if (outcome.error != SheetError::None)
        return;

    const Name sheetName = NAME("Zoë/日本語のフォルダ/シート 表.tga");
    check(writeSheetFile(sheetName.utf8, sheet.width, sheet.height, sheet.channels,
                         sheet.pixels) == 1,
          "assembled sheet written");
    Bytes bytes;
    check(readNative(sheetName.native, bytes), "assembled sheet found by its native name");
    // Rows are written bottom first. Frame 3's lower row comes first, beside the empty cell, which
    // is 0x80 in every byte, then frame 3's upper row. Next is frame 1's lower row beside frame
    // 2's lower row (26 25 24, 0D 0A 1A), and last both upper rows.
    const Bytes expected = join(header(4, 4, 24, 0), {
        0x39, 0x38, 0x37, 0x3C, 0x3B, 0x3A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
        0x33, 0x32, 0x31, 0x36, 0x35, 0x34, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
        0x16, 0x15, 0x14, 0x19, 0x18, 0x17, 0x26, 0x25, 0x24, 0x0D, 0x0A, 0x1A,
        0x1A, 0x0D, 0x0A, 0x13, 0x12, 0x11, 0x23, 0x22, 0x21, 0x23, 0x22, 0x21,
    });
    check(bytes == expected, "assembled sheet: bytes as expected");
}

#if defined(_WIN32)
int countEntries(const wchar_t *folder)
{
    const std::wstring pattern = std::wstring(folder) + L"/*";
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    // -1 when the folder cannot be searched; the do-while counts the entry that FindFirstFileW
    // already returned.
    if (search == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    do
        ++count;
    while (FindNextFileW(search, &entry));
    FindClose(search);
    return count;
}

// Windows only: elsewhere any bytes but '/' and NUL make a file name.
void checkInvalidNames()
{
    const char *const invalid[] = {
        "Zo\xEB/x.tga",              // Latin-1, which the local code page may read as "Zoë"
        "Zo\xEB/kar\xE9.tga",
        u8"Zoë/bad\xFF.tga",         // a byte that UTF-8 never has
        u8"Zoë/bad\xC0\xAE.tga",     // an overlong "."
        u8"Zoë/bad\xED\xA0\x80.tga", // a surrogate
        u8"Zoë/bad\xE6\x97",         // cut short at the end
        u8"Zoë/bad\x80.tga",         // a lone continuation byte
    };
    const Name latin = NAME("Zoë/karé.tga");
    check(writeNative(latin.native, join(header(1, 1, 24, 0), {0x40, 0x40, 0x40})),
          "Latin frame made");
    const int before = countEntries(NATIVE("Zoë"));
    const unsigned char grey = 0x40;
    // Each invalid name goes through every entry point that takes a UTF-8 name (open, write, frame
    // reader and remove), and each one must refuse it.
    for (const char *name : invalid) {
        check(openUtf8File(name, "rb") == nullptr, "invalid name: not opened for reading");
        check(writeSheetFile(name, 1, 1, 1, &grey) == 0, "invalid name: not written");
        FrameReader reader(name);
        int width = 0, height = 0, channels = 0;
        check(!reader.readHeader(&width, &height, &channels), "invalid name: no frame");
        check(removeUtf8File(name) != 0, "invalid name: nothing removed");
    }
    check(countEntries(NATIVE("Zoë")) == before, "invalid names: no file made");
    // An unchanged entry count shows no invalid name made some other file. The Latin file
    // surviving shows that removing the Latin-1 name "Zo\xEB/kar\xE9.tga" did not reach karé.tga.
    check(exists(latin.native), "invalid names: Latin file kept");

    Sheet sheet;
    const SheetOutcome outcome = assembleSheet({frameNames[0].utf8, u8"Zoë/bad\xFF.tga"}, 2, 1,
                                               sheet, ignoreProgress, nullptr);
    // outcome.frame counts from 0, so 1 is the second path, the invalid one; the first path is a
    // valid frame.
    check(outcome.error == SheetError::UnopenableFrame && outcome.frame == 1,
          "invalid name: frame 2 not opened");
    check(removeUtf8File(latin.utf8) == 0 && !exists(latin.native), "Latin frame removed");
}

// The icon group that the platform shows for the program file.
void checkIcon()
{
    HRSRC group = FindResourceW(nullptr, L"IDI_ICON1", MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    check(group != nullptr, "icon group IDI_ICON1 present");
    if (!group)
        return;
    const unsigned char *data = static_cast<const unsigned char *>(
        LockResource(LoadResource(nullptr, group)));
    const DWORD size = SizeofResource(nullptr, group);
    // Bytes 2 and 3 must be 1 and 0, and bytes 4 and 5 hold the entry count. 14-byte entries
    // follow the 6-byte head, so five icons need 6 + 70 = 76 bytes.
    check(data && size >= 6 && data[2] == 1 && data[3] == 0, "icon group readable");
    if (!data || size < 6)
        return;
    const int count = data[4] | data[5] << 8;
    check(size >= DWORD(6 + 14 * count), "icon group complete");
    if (size < DWORD(6 + 14 * count))
        return;
    std::vector<int> sides;
    bool allDeep = true, allThere = true;
    for (int k = 0; k < count; ++k) {
        const unsigned char *entry = data + 6 + 14 * k;
        // A width byte of 0 stands for 256, which one byte cannot hold.
        sides.push_back(entry[0] == 0 ? 256 : entry[0]);
        // Square means the height byte equals the width byte, and bytes 6 and 7 must give 32 bits.
        // Bytes 12 and 13 name the image resource, which is looked up next.
        allDeep = allDeep && entry[0] == entry[1] && (entry[6] | entry[7] << 8) == 32;
        const int id = entry[12] | entry[13] << 8;
        allThere = allThere
                && FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)); // RT_ICON
    }
    std::sort(sides.begin(), sides.end());
    check(sides == std::vector<int>{22, 32, 48, 64, 128}, "icons of 22, 32, 48, 64, 128 pixels");
    check(allDeep, "icons square, 32 bits");
    check(allThere, "icon images present");
}
#endif

} // namespace

int main()
{
    bool foldersMade = true;
    // makeFolder runs before the &&, so every folder is attempted even after an earlier one fails.
    for (const Name &folder : folders)
        foldersMade = makeFolder(folder.native) && foldersMade;
    check(foldersMade, "folders made by their native names (run in an empty folder)");

    checkSheetTables();
    checkSheetReadBack();
    makeFrames();
    checkFrameReader();
    checkAssembly();
#if defined(_WIN32)
    checkInvalidNames();
    checkIcon();
#endif

#if defined(_WIN32)
    std::printf("windows: %d passed, %d failed\n", passed, failed);
#else
    std::printf("linux: %d passed, %d failed\n", passed, failed);
#endif
    return failed == 0 ? 0 : 1;
}
