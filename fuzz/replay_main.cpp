// Runs the fuzz target once on each file named, or on each file in each
// folder named, without libFuzzer: for builds whose sanitizer libFuzzer's
// own runtime can't live with (MemorySanitizer here).

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Both functions come from the fuzz target linked into this program, which then stands in for
// libFuzzer's driver.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool runFile(const std::string &name)
{
    FILE *file = std::fopen(name.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "replay: can't open %s\n", name.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    // The file is read in 64 KiB chunks and gathered whole, because the target takes the entire
    // input in one call.
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    std::fclose(file);
    // The return value is ignored, since the target reports a fault by aborting the process.
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // This runs before any input, so the target's temporary folder and first frames exist when the
    // first file is replayed.
    LLVMFuzzerInitialize(&argc, &argv);
    long runs = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat status;
        if (stat(argv[i], &status) != 0) {
            std::fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 1;
        }
        // A named file that is not a folder is run directly, whatever its type.
        if (!S_ISDIR(status.st_mode)) {
            if (!runFile(argv[i]))
                return 1;
            ++runs;
            continue;
        }
        DIR *folder = opendir(argv[i]);
        // A folder that cannot be opened ends the replay with status 1 and no message.
        if (!folder)
            return 1;
        while (const dirent *entry = readdir(folder)) {
            const std::string name = std::string(argv[i]) + "/" + entry->d_name;
            // The S_ISREG check skips "." and ".." and every subfolder, so only one level of a
            // folder is replayed.
            if (stat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                if (!runFile(name))
                    return 1;
                ++runs;
            }
        }
        closedir(folder);
    }
    std::printf("replayed %ld inputs\n", runs);
    return 0;
}
