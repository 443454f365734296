#pragma once

#include <juce_core/juce_core.h>

#include <chrono>

namespace velmora::platform
{

/** An exclusive lock held by one writer at a time, among the threads of this process and among
    processes: flock on a file of its own. The lock belongs to the open file description, so two
    FileLocks on one path exclude each other even within one process.

    The lock file is opened, or created with mode 0600 (narrowed by the umask), without following
    a symbolic link at its path, without blocking on a FIFO and without being inherited by a
    program this process starts; anything but a regular file at the path refuses the lock. Its
    folder must exist: nothing else is created. The file holds no bytes and is never removed, so
    every writer always locks the same file. The lock is released when the object goes.

    Taking it polls without blocking, with short sleeps, until it is had or the wait is over (a
    zero wait tries once), so a caller never hangs on a writer that does not let go. Never on the
    audio thread: it sleeps and makes system calls. */
class FileLock
{
public:
    FileLock (const juce::File& lockFile, std::chrono::milliseconds wait);
    ~FileLock();

    /** True when the lock was had within the wait: it then holds until the object goes. */
    bool isHeld() const noexcept    { return fd >= 0; }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};

/** The file that locks changes to dataFile: its name with ".lock" added, in the folder the path
    names. Links at dataFile are not followed: the data file is replaced by a rename and may stand
    anywhere at the end of a link, while every writer reaches it through the same path. */
juce::File lockFileFor (const juce::File& dataFile);

} // namespace velmora::platform
