#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>

namespace velmora::platform
{

/** An exclusive lock held by one writer at a time, among the threads of this process and among
    processes: flock on a file of its own. The lock belongs to the open file description, so two
    FileLocks on one path exclude each other even within one process.

    Writers that wait are let in in the order they came: each first takes a place in a queue kept
    beside the lock file (see queueFileFor), and tries the lock only once every writer that came
    before it has had it or given up. A writer that comes back at once after its change therefore
    stands behind those already waiting, and a waiting writer gets the lock no later than the end
    of the changes of those ahead of it. A place that is not taken up (a writer stopped while it
    waits) is passed over once two thirds of the wait are gone. The queue only orders writers;
    when it cannot be used (its file cannot be opened), the lock is taken without it.

    Both files are opened, or created with mode 0600 (narrowed by the umask), without following
    a symbolic link at their path, without blocking on a FIFO and without being inherited by a
    program this process starts; anything but a regular file at the lock's path refuses the lock.
    A file this account may read but not write (one left by a host once run as another account)
    is opened for reading only: flock asks for no more. A file made by a process running as root
    in a folder of another account's is given to that account, so that a host once run as root
    with the user's HOME leaves nothing the user's own hosts cannot lock. Their folder must
    exist: nothing else is created. The files hold no bytes and are never removed, so every
    writer always locks the same file. The lock is released when the object goes.

    Taking it waits with short sleeps, never blocking in the system, until it is had or the wait
    is over (a zero wait tries once and takes no place), so a caller never hangs on a writer that
    does not let go. whenQueued, when given, is called once this writer has its place, before it
    first tries the lock: from then on no writer that comes later is let in ahead of it. Never on
    the audio thread: it sleeps and makes system calls. */
class FileLock
{
public:
    FileLock (const juce::File& lockFile, std::chrono::milliseconds wait, const std::function<void()>& whenQueued = {});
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

/** The file in which the writers waiting for lockFile hold their places: its name with ".queue"
    added, beside it. */
juce::File queueFileFor (const juce::File& lockFile);

/** Makes a folder and every missing folder above it, as "mkdir -p" does: a folder that another
    process makes at the same moment is taken as made. Returns 0 when the folder is there, else
    the errno of the step that failed (ENOENT when a folder above was removed meanwhile, which a
    new try may mend). Folders are made with mode 0777, narrowed by the umask. */
int makeFolderAndParents (const juce::File& folder);

} // namespace velmora::platform
