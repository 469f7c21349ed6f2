#include "filereplacement.h"

#include "utf8file.h"

#include <cerrno>
#include <random>

namespace {

// Names for the new file: the destination's own name, a few random
// letters and ".part". Long destination names are cut, at a character
// boundary, so that the name stays within the system's limit.
std::string temporaryName(const std::string &target, std::mt19937 &random)
{
    const size_t slash = target.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t nameEnd = target.size();
    const size_t MaxKept = 200;
    if (nameEnd - nameStart > MaxKept) {
        nameEnd = nameStart + MaxKept;
        while (nameEnd > nameStart && (static_cast<unsigned char>(target[nameEnd]) & 0xC0) == 0x80)
            --nameEnd;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = target.substr(0, nameEnd) + '.';
    for (int i = 0; i < 6; ++i)
        name += letters[random() % (sizeof letters - 1)];
    return name + ".part";
}

// Tries made(name) with new temporary names until one is free; false with
// errno when made fails for another reason, or no free name turns up.
template <typename Make>
bool underFreeName(const std::string &target, Make made)
{
    std::random_device device;
    std::mt19937 random(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (made(temporaryName(target, random)))
            return true;
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

} // namespace

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// ReplaceFileW wants full names (Wine's refuses relative ones).
std::wstring fullName(const std::string &utf8)
{
    const std::wstring wide = widen(utf8.c_str());
    const DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return wide;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), length, &full[0], nullptr);
    if (written == 0 || written >= length)
        return wide;
    full.resize(written);
    return full;
}

} // namespace

bool FileReplacement::findTarget(const char *destination)
{
    const std::wstring wideDestination = widen(destination);
    if (wideDestination.empty()) {
        errno = ENOENT;
        return false;
    }
    m_target = destination;
    // Asking for no access opens neither a pipe nor a device for real.
    const HANDLE existing = CreateFileW(wideDestination.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE)
        return true;
    m_targetExists = true;
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(existing, &information) != 0;
    const bool disk = GetFileType(existing) == FILE_TYPE_DISK;
    wchar_t finalName[32768];
    const DWORD finalLength = GetFinalPathNameByHandleW(existing, finalName, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(existing);
    if (!known || !disk || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : NotRegularFile;
        return false;
    }
    // A file that may not be written is not replaced either.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        errno = EACCES;
        return false;
    }
    m_mode = information.dwFileAttributes
           & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
              | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    m_inPlace = information.nNumberOfLinks > 1;
    m_olderBytes = (static_cast<unsigned long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && finalLength > 0 && finalLength < 32768)
        m_target = narrow(finalName);
    return true;
}

int FileReplacement::createNew()
{
    int descriptor = -1;
    underFreeName(m_target, [&](const std::string &name) {
        const std::wstring wideName = widen(name.c_str());
        const HANDLE file = CreateFileW(wideName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            errno = errnoFor(GetLastError());
            return false;
        }
        descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(file);
            DeleteFileW(wideName.c_str());
            errno = EIO;
            return false;
        }
        m_temporary = name;
        return true;
    });
    return descriptor;
}

bool FileReplacement::takeOver(int)
{
    // ReplaceFileW gives the new file the older one's owner and permissions.
    return true;
}

bool FileReplacement::hasRoomFor(unsigned long long size)
{
    ULARGE_INTEGER available;
    std::wstring folder = fullName(m_target);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr))
        return true; // not known: tried
    return available.QuadPart + m_olderBytes >= size;
}

bool FileReplacement::syncData()
{
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(m_stream)))))
        return true;
    errno = errnoFor(GetLastError());
    return false;
}

bool FileReplacement::nameNew()
{
    return true; // the new file is named from the start
}

bool FileReplacement::moveIntoPlace()
{
    const std::wstring from = fullName(m_temporary);
    const std::wstring to = fullName(m_target);
    // ReplaceFileW keeps the older file's permissions; its attributes are
    // set again, as not every ReplaceFileW keeps them.
    const bool moved = m_targetExists
        ? ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
        : MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved) {
        errno = errnoFor(GetLastError());
        return false;
    }
    if (m_mode)
        SetFileAttributesW(to.c_str(), DWORD(m_mode));
    return true;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace {

unsigned long long roundedUp(unsigned long long size, unsigned long long unit)
{
    return unit ? (size + unit - 1) / unit * unit : size;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The file that a chain of links ends in, whether it is there or not
// (a link's text counts from the link's own folder); the name itself
// when it is no link. Empty, with errno, when the chain doesn't end.
std::string followLinks(std::string path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        std::vector<char> text(size_t(status.st_size > 0 ? status.st_size : 255) + 1);
        ssize_t length;
        while ((length = readlink(path.c_str(), text.data(), text.size())) >= ssize_t(text.size()))
            text.resize(text.size() * 2);
        if (length < 0)
            return path;
        const std::string link(text.data(), size_t(length));
        const size_t slash = path.find_last_of('/');
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    errno = ELOOP;
    return std::string();
}

} // namespace

bool FileReplacement::findTarget(const char *destination)
{
    m_target = followLinks(destination);
    if (m_target.empty())
        return false;
    struct stat status;
    m_targetExists = stat(m_target.c_str(), &status) == 0;
    if (!m_targetExists)
        return true;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : NotRegularFile;
        return false;
    }
    m_mode = status.st_mode & 07777;
    m_owner = status.st_uid;
    m_group = status.st_gid;
    m_olderBytes = (unsigned long long)status.st_blocks * 512;
    // Replacing one name of several would part it from the others.
    m_inPlace = status.st_nlink > 1;
    // A file that may not be written is not replaced either.
    return access(m_target.c_str(), W_OK) == 0;
}

int FileReplacement::createNew()
{
    // Made as fopen makes files: 0666 less the umask, until takeOver.
#if defined(O_TMPFILE)
    const int unnamed = ::open(folderOf(m_target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0) {
        m_unnamed = true;
        return unnamed;
    }
    // Only these say that the file system (or the kernel) has no unnamed files.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return -1;
#endif
    int descriptor = -1;
    underFreeName(m_target, [&](const std::string &name) {
        descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0)
            return false;
        m_temporary = name;
        return true;
    });
    return descriptor;
}

bool FileReplacement::takeOver(int descriptor)
{
    // The owner first: a change of owner clears the set-id bits.
    return fchown(descriptor, uid_t(m_owner), gid_t(m_group)) == 0 && fchmod(descriptor, mode_t(m_mode)) == 0;
}

bool FileReplacement::hasRoomFor(unsigned long long size)
{
    struct statvfs disk;
    if (statvfs(m_target.c_str(), &disk) != 0)
        return true; // not known: tried
    const unsigned long long unit = disk.f_frsize ? disk.f_frsize : disk.f_bsize;
    return (unsigned long long)disk.f_bavail * unit + m_olderBytes >= roundedUp(size, unit);
}

bool FileReplacement::syncData()
{
    return fdatasync(fileno(m_stream)) == 0;
}

bool FileReplacement::nameNew()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(m_stream));
    return underFreeName(m_target, [&](const std::string &name) {
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return false;
        m_temporary = name;
        return true;
    });
}

bool FileReplacement::moveIntoPlace()
{
    return rename(m_temporary.c_str(), m_target.c_str()) == 0;
}

#endif

FILE *FileReplacement::open(const char *destination, unsigned long long size)
{
    if (!findTarget(destination))
        return nullptr;
    if (m_inPlace)
        return openInPlace(size);
    const int descriptor = createNew();
    if (descriptor < 0) {
        // A folder that takes no new file but holds a writable destination.
        if ((errno == EACCES || errno == EPERM) && m_targetExists)
            return openInPlace(size);
        return nullptr;
    }
    m_stream = streamOn(descriptor, "wb");
    if (m_stream && m_targetExists && !takeOver(descriptor)) {
        discard();
        return openInPlace(size);
    }
    if (!m_stream) {
        const int error = errno;
        discard();
        errno = error;
    }
    return m_stream;
}

FILE *FileReplacement::openInPlace(unsigned long long size)
{
    m_inPlace = true;
    if (!hasRoomFor(size)) {
        errno = ENOSPC;
        return nullptr;
    }
    m_stream = openUtf8File(m_target.c_str(), "wb");
    return m_stream;
}

bool FileReplacement::commit(bool written)
{
    int error = written ? 0 : errno != 0 ? errno : EIO;
    const auto failed = [&error](bool ok) {
        if (!ok && error == 0)
            error = errno != 0 ? errno : EIO;
        return error != 0;
    };
    // An older file is only given up for data that are on the disk: after
    // a power cut the rename may be there without them.
    if (!failed(fflush(m_stream) == 0) && !m_inPlace && m_targetExists)
        failed(syncData());
    if (error == 0 && m_unnamed)
        failed(nameNew());
    failed(fclose(m_stream) == 0);
    m_stream = nullptr;
    if (error == 0 && !m_temporary.empty() && !failed(moveIntoPlace()))
        m_temporary.clear();
    discard();
    errno = error;
    return error == 0;
}

void FileReplacement::discard()
{
    if (m_stream)
        fclose(m_stream);
    m_stream = nullptr;
    if (!m_temporary.empty())
        removeUtf8File(m_temporary.c_str());
    m_temporary.clear();
    m_unnamed = false;
}

FileReplacement::~FileReplacement()
{
    const int error = errno;
    discard();
    errno = error;
}
