#ifndef FILEREPLACEMENT_H
#define FILEREPLACEMENT_H

#include <cstdio>
#include <string>

// errno's value when the destination is there but is no regular file (a
// pipe, socket or device), for which the system has no number of its own.
const int NotRegularFile = 0x10000;

// A file written whole before it takes the place of an older one, so that
// a failed or interrupted write leaves the older file as it was.
//
// The bytes go to a new file in the destination's folder, which takes the
// destination's place only once it is complete. On Linux the new file has
// no name until then, so a killed program leaves nothing behind; on other
// systems, and on file systems that have no unnamed files, it is named
// after the destination and ends in ".part", and a kill leaves it there.
// A new file that replaces an older one gets the older file's owner, group
// and mode, and its data are on the disk before it takes the older one's
// place. A destination that is a link is followed: its target is replaced,
// or made when it is not there yet, and the link stays.
//
// Some files can't be replaced without changing what they are: a file
// with other names (hard links), one whose owner or group this user can't
// give to a new file, and any file in a folder that takes no new file.
// These are written in place, once the disk is known to have room for the
// whole file. A failure after that, such as a device that goes away, can
// still leave such a file cut short: in place that can't be helped.
class FileReplacement
{
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    // The stream to write the file's size bytes to, or null (errno says
    // why: EISDIR for a folder, NotRegularFile for anything else that is
    // no regular file, which is not opened; ENOSPC when a file written in
    // place would not fit).
    FILE *open(const char *destination, unsigned long long size);

    // Closes the stream and, when everything was written and the close
    // succeeded, puts the file in place; false with errno otherwise, and
    // the new file is gone.
    bool commit(bool written);

private:
    // Where the file goes (m_target) and what is there now; false when
    // nothing may be written there.
    bool findTarget(const char *destination);
    // A descriptor of a new file in the target's folder, or -1 and errno.
    int createNew();
    // Gives the new file the older one's owner, group and mode; false
    // where that can't be done, and the older file is written in place.
    bool takeOver(int descriptor);
    FILE *openInPlace(unsigned long long size);
    bool hasRoomFor(unsigned long long size); // in place, where the older file's room is reused
    bool syncData();
    bool nameNew(); // gives the unnamed new file its temporary name
    bool moveIntoPlace();
    void discard();

    FILE *m_stream = nullptr;
    std::string m_target;    // the destination, links followed
    std::string m_temporary; // the new file's name; empty while it has none and in place
    bool m_unnamed = false;
    bool m_targetExists = false;
    bool m_inPlace = false;
    // Of the file replaced: its mode, owner and group, on Windows its
    // attributes; and the room it takes on the disk.
    unsigned long m_mode = 0;
    unsigned long m_owner = 0;
    unsigned long m_group = 0;
    unsigned long long m_olderBytes = 0;
};

#endif
