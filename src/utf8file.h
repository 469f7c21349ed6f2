#ifndef UTF8FILE_H
#define UTF8FILE_H

#include <cstdio>
#include <string>

// File names are handed around as UTF-8. On Windows the C runtime's
// narrow functions take names in the local code page instead, so there
// the wide functions get the name's UTF-16 form; a name that is not
// valid UTF-8 names no file at all. Elsewhere the name goes through as
// it is. Failures leave the reason in errno.
FILE *openUtf8File(const char *name, const char *mode);
int removeUtf8File(const char *name);

// Opens a regular file for reading, without waiting on a pipe or device.
// Null when it can't be opened (errno says why) or when the name is no
// regular file (errno is then 0).
FILE *openUtf8RegularFile(const char *name);

// A file written whole before it takes the place of an older one: the
// bytes go to a new file beside the destination, named after it, which
// is moved over the destination only once it is complete. A failed or
// interrupted write so leaves the destination as it was. A destination
// that is a link is followed: its target is replaced, the link stays.
class FileReplacement
{
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // The stream to write to, or null (errno says why; 0 when the
    // destination exists but is no regular file, which is not opened).
    FILE *open(const char *destination);

    // Closes the stream and, when everything was written and the close
    // succeeded, puts the file in place; false with errno otherwise, and
    // the new file is gone.
    bool commit(bool written);

private:
    // Where the file goes; false when it is not to be written there, or
    // is written in place (m_stream then holds the stream).
    bool findTarget(const char *destination);
    int createNew(const std::string &name); // a descriptor, or -1 and errno
    FILE *streamOn(int descriptor);
    bool moveIntoPlace();
    void discard();

    FILE *m_stream = nullptr;
    std::string m_target;    // the destination, links followed
    std::string m_temporary; // empty when writing in place
    bool m_targetExists = false;
    unsigned long m_kept = 0; // of the file replaced: its mode, or on Windows its attributes
};

#endif
