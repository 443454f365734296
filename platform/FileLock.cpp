#include "FileLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velmora::platform
{

namespace
{
    // Short enough that a writer waiting behind a save of a few milliseconds is not kept much
    // longer than that save; the first tries come soonest, as most holds are short.
    constexpr auto firstPause = std::chrono::milliseconds (1);
    constexpr auto longestPause = std::chrono::milliseconds (8);

    int openLockFile (const juce::File& file)
    {
        const auto path = file.getFullPathName();

        if (path.isEmpty())
            return -1;

        // A link planted at the path would make the creation land wherever it points; a FIFO
        // would block a plain open. The file is opened for writing as well: on NFS an exclusive
        // flock becomes a byte-range lock, which needs it. Private whatever the data file's bits:
        // it holds nothing to share, and only the user's own processes need to take it, while
        // one another account could open might hold the user's saves off.
        const int fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);

        if (fd < 0)
            return -1;

        struct stat info {};

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }

    bool tryLock (int fd)
    {
        for (;;)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                return true;

            if (errno != EINTR)
                return false;
        }
    }
}

FileLock::FileLock (const juce::File& lockFile, std::chrono::milliseconds wait)
{
    const int opened = openLockFile (lockFile);

    if (opened < 0)
        return;

    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration> (firstPause);

    for (;;)
    {
        if (tryLock (opened))
        {
            fd = opened;
            return;
        }

        // Anything but another holder (a file system without locks, for one) will not change
        // by waiting.
        if (errno != EWOULDBLOCK)
            break;

        const auto now = std::chrono::steady_clock::now();

        if (now >= deadline)
            break;

        std::this_thread::sleep_for (std::min (pause, deadline - now));
        pause = std::min<std::chrono::steady_clock::duration> (pause * 2, longestPause);
    }

    ::close (opened);
}

FileLock::~FileLock()
{
    // Closing the only descriptor of the open file description releases its lock.
    if (fd >= 0)
        ::close (fd);
}

juce::File lockFileFor (const juce::File& dataFile)
{
    if (dataFile == juce::File())
        return {};

    return dataFile.getSiblingFile (dataFile.getFileName() + ".lock");
}

} // namespace velmora::platform
