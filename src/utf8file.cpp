#include "utf8file.h"

#include <cerrno>
#include <random>

namespace {

// Names of the file being written: the destination's own name, a few
// random letters and ".part". Long destination names are cut, at a
// character boundary, so that the name stays within the system's limit.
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

std::mt19937 seededRandom()
{
    std::random_device device;
    return std::mt19937(device());
}

} // namespace

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// The UTF-16 form of a NUL-terminated UTF-8 string, empty when the
// string is empty or not valid UTF-8; an empty name opens nothing.
std::wstring widen(const char *utf8)
{
    std::wstring wide;
    const int length = utf8 ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0) : 0;
    if (length <= 1)
        return wide;
    wide.resize(size_t(length));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], length) != length)
        return std::wstring();
    wide.resize(size_t(length) - 1);
    return wide;
}

std::string narrow(const std::wstring &wide)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return std::string();
    std::string utf8(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], length, nullptr, nullptr);
    utf8.resize(size_t(length) - 1);
    return utf8;
}

// The C runtime's number for a system error, so that one text (strerror)
// serves both.
int errnoFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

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

bool isDiskFile(FILE *file)
{
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) == FILE_TYPE_DISK;
}

} // namespace

FILE *openUtf8File(const char *name, const char *mode)
{
    const std::wstring wideName = widen(name);
    const std::wstring wideMode = widen(mode);
    if (wideName.empty() || wideMode.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(wideName.c_str(), wideMode.c_str());
}

int removeUtf8File(const char *name)
{
    const std::wstring wideName = widen(name);
    if (wideName.empty()) {
        errno = ENOENT;
        return -1;
    }
    return _wremove(wideName.c_str());
}

FILE *openUtf8RegularFile(const char *name)
{
    const DWORD attributes = GetFileAttributesW(widen(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = 0;
        return nullptr;
    }
    FILE *file = openUtf8File(name, "rb");
    if (file && !isDiskFile(file)) {
        fclose(file);
        errno = 0;
        return nullptr;
    }
    return file;
}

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
        errno = known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : 0;
        return false;
    }
    // A file that may not be written is not replaced either.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        errno = EACCES;
        return false;
    }
    m_kept = information.dwFileAttributes
           & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
              | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && finalLength > 0 && finalLength < 32768)
        m_target = narrow(finalName);
    return true;
}

int FileReplacement::createNew(const std::string &name)
{
    const std::wstring wideName = widen(name.c_str());
    const HANDLE file = CreateFileW(wideName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errnoFor(GetLastError());
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(file);
        DeleteFileW(wideName.c_str());
        errno = EIO;
    }
    return descriptor;
}

FILE *FileReplacement::streamOn(int descriptor)
{
    FILE *stream = _fdopen(descriptor, "wb");
    if (!stream) {
        const int error = errno;
        _close(descriptor);
        errno = error;
    }
    return stream;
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
    if (m_kept)
        SetFileAttributesW(to.c_str(), DWORD(m_kept));
    return true;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

FILE *openUtf8File(const char *name, const char *mode)
{
    return fopen(name, mode);
}

int removeUtf8File(const char *name)
{
    return remove(name);
}

FILE *openUtf8RegularFile(const char *name)
{
    // What is no file is not opened at all; and what turns into something
    // else meanwhile is not waited on: without O_NONBLOCK, opening a pipe
    // waits for a writer.
    struct stat status;
    if (stat(name, &status) == 0 && !S_ISREG(status.st_mode)) {
        errno = 0;
        return nullptr;
    }
    const int descriptor = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        errno = 0;
        return nullptr;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    FILE *file = fdopen(descriptor, "rb");
    if (!file) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
    }
    return file;
}

bool FileReplacement::findTarget(const char *destination)
{
    m_target = destination;
    struct stat status;
    if (lstat(destination, &status) == 0 && S_ISLNK(status.st_mode)) {
        char *resolved = realpath(destination, nullptr);
        if (!resolved) {
            // A link to nothing yet: writing through it makes its target.
            m_stream = fopen(destination, "wb");
            return false;
        }
        m_target = resolved;
        std::free(resolved);
    }
    m_targetExists = stat(m_target.c_str(), &status) == 0;
    if (!m_targetExists)
        return true;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : 0;
        return false;
    }
    m_kept = status.st_mode & 07777;
    // A file that may not be written is not replaced either.
    return access(m_target.c_str(), W_OK) == 0;
}

int FileReplacement::createNew(const std::string &name)
{
    // Made as fopen makes files: 0666 less the umask, unless it replaces one.
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0 && m_targetExists)
        fchmod(descriptor, mode_t(m_kept));
    return descriptor;
}

FILE *FileReplacement::streamOn(int descriptor)
{
    FILE *stream = fdopen(descriptor, "wb");
    if (!stream) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
    }
    return stream;
}

bool FileReplacement::moveIntoPlace()
{
    return rename(m_temporary.c_str(), m_target.c_str()) == 0;
}

#endif

FILE *FileReplacement::open(const char *destination)
{
    if (!findTarget(destination))
        return m_stream;
    std::mt19937 random = seededRandom();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporaryName(m_target, random);
        const int descriptor = createNew(temporary);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            // A folder that takes no new file but holds a writable
            // destination: this one case is written in place and can't be
            // made safe.
            if ((errno == EACCES || errno == EPERM) && m_targetExists)
                m_stream = openUtf8File(m_target.c_str(), "wb");
            return m_stream;
        }
        m_temporary = temporary;
        m_stream = streamOn(descriptor);
        if (!m_stream) {
            const int error = errno;
            discard();
            errno = error;
        }
        return m_stream;
    }
    errno = EEXIST;
    return nullptr;
}

bool FileReplacement::commit(bool written)
{
    int error = written ? 0 : errno != 0 ? errno : EIO;
    const bool closed = fclose(m_stream) == 0;
    m_stream = nullptr;
    if (!closed && error == 0)
        error = errno != 0 ? errno : EIO;
    if (error == 0 && !m_temporary.empty()) {
        if (moveIntoPlace())
            m_temporary.clear();
        else
            error = errno;
    }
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
}

FileReplacement::~FileReplacement()
{
    const int error = errno;
    discard();
    errno = error;
}
