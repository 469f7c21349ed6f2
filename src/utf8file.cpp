#include "utf8file.h"

#if defined(_WIN32)

#include <string>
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

} // namespace

FILE *openUtf8File(const char *name, const char *mode)
{
    const std::wstring wideName = widen(name);
    const std::wstring wideMode = widen(mode);
    if (wideName.empty() || wideMode.empty())
        return nullptr;
    return _wfopen(wideName.c_str(), wideMode.c_str());
}

int removeUtf8File(const char *name)
{
    const std::wstring wideName = widen(name);
    return wideName.empty() ? -1 : _wremove(wideName.c_str());
}

bool isUnlinkedUtf8Name(const char *name)
{
    const std::wstring wideName = widen(name);
    if (wideName.empty())
        return false;
    const DWORD attributes = GetFileAttributesW(wideName.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

#else

#include <sys/stat.h>

FILE *openUtf8File(const char *name, const char *mode)
{
    return fopen(name, mode);
}

int removeUtf8File(const char *name)
{
    return remove(name);
}

bool isUnlinkedUtf8Name(const char *name)
{
    struct stat link;
    return lstat(name, &link) == 0 && !S_ISLNK(link.st_mode);
}

#endif
