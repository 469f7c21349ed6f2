/*
 * Opens and removes files by UTF-8 name. On Windows, widen turns the name into UTF-16 for the wide
 * C runtime calls and errnoFor maps system error codes to errno values; elsewhere names go to the
 * C library unchanged. openUtf8RegularFile checks what the name is both before and after opening,
 * and hands its descriptor to streamOn, which closes it when no stream can be made.
 */
#include "utf8file.h"

#include <cerrno>

#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <windows.h>

std::wstring widen(const char *utf8)
{
    std::wstring wide;
    // Called once without a buffer to measure, then to convert; with -1 as the length the count
    // includes the terminator, so an empty name gives 1, and invalid UTF-8, refused by
    // MB_ERR_INVALID_CHARS, gives 0.
    const int length = utf8 ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0) : 0;
    if (length <= 1)
        return wide;
    wide.resize(size_t(length));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], length) != length)
        return std::wstring();
    // Drops the terminator that the count included.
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

// Codes not listed come out as EIO.
int errnoFor(unsigned long error)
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

FILE *openUtf8File(const char *name, const char *mode)
{
    const std::wstring wideName = widen(name);
    const std::wstring wideMode = widen(mode);
    // Empty and invalid names both end up as ENOENT, since widen returns empty for either.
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
    // Pipes, consoles and other devices are closed again; errno 0 marks them as no regular file,
    // as for a folder above.
    if (file && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        fclose(file);
        errno = 0;
        return nullptr;
    }
    return file;
}

FILE *streamOn(int descriptor, const char *mode)
{
    FILE *stream = _fdopen(descriptor, mode);
    if (!stream) {
        // Kept so that _close cannot overwrite the reason the stream could not be made.
        const int error = errno;
        _close(descriptor);
        errno = error;
    }
    return stream;
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // If stat fails, the open below reports why.
    if (stat(name, &status) == 0 && !S_ISREG(status.st_mode)) {
        errno = 0;
        return nullptr;
    }
    const int descriptor = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    // fstat checks the very file that was opened, catching a name swapped for a pipe or device
    // after stat.
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        errno = 0;
        return nullptr;
    }
    // Back to blocking reads now that the descriptor is known to be a regular file.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return streamOn(descriptor, "rb");
}

FILE *streamOn(int descriptor, const char *mode)
{
    FILE *stream = fdopen(descriptor, mode);
    if (!stream) {
        // As on Windows, the reason survives the close.
        const int error = errno;
        ::close(descriptor);
        errno = error;
    }
    return stream;
}

#endif
