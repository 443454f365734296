#include "FileLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::platform
{

namespace
{
    // Short enough that a writer waiting behind a save of a few milliseconds is not kept much
    // longer than that save; the first tries come soonest, as most holds are short. The queue,
    // not the pace of the tries, decides who goes next.
    constexpr auto firstPause = std::chrono::milliseconds (1);
    constexpr auto longestPause = std::chrono::milliseconds (8);

    // Places are numbered from 0 up while writers keep waiting, and from 0 again once none is
    // left. Far more than writers could ever take; a number beyond it is no place of ours.
    constexpr off_t lastPlace = std::numeric_limits<off_t>::max() / 4;

    // No more writers than this wait for one file at once; more places than that are no queue of
    // ours, and the lock is then taken without one.
    constexpr int mostPlaces = 4096;

    // A host run as root with the user's HOME would otherwise leave a private file of root's in
    // the user's folder, which the user's own hosts could never open again, and every later save
    // of theirs would be refused. Only a file this call has just made is handed over, through its
    // descriptor, so nothing already at the path (a link to another file, say) changes owner.
    void giveToFolderOwner (int fd, const juce::File& file)
    {
        if (::geteuid() != 0)
            return;

        struct stat folder {};

        if (::stat (file.getParentDirectory().getFullPathName().toRawUTF8(), &folder) == 0
             && S_ISDIR (folder.st_mode) && folder.st_uid != 0)
        {
            [[maybe_unused]] const int ignored = ::fchown (fd, folder.st_uid, folder.st_gid);
        }
    }

    int openPrivateFile (const juce::File& file)
    {
        const auto path = file.getFullPathName();

        if (path.isEmpty())
            return -1;

        // A link planted at the path would make the creation land wherever it points; a FIFO
        // would block a plain open. The file is opened for writing where it may be: on NFS an
        // exclusive flock becomes a byte-range lock, which needs it. Private whatever the data
        // file's bits: it holds nothing to share, and only the user's own processes need to take
        // it, while one another account could open might hold the user's saves off.
        constexpr int how = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        int fd = ::open (path.toRawUTF8(), O_RDWR | O_EXCL | how, 0600);
        const bool made = fd >= 0;

        if (fd < 0 && errno == EEXIST)
            fd = ::open (path.toRawUTF8(), O_RDWR | how, 0600);

        // A file left by a host once run as another account (root, with this user's HOME) may
        // be readable but not writable, in a folder that is the user's: on a local file system
        // flock needs only an open descriptor, and a place in the queue is a read lock.
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
            fd = ::open (path.toRawUTF8(), O_RDONLY | how, 0600);

        if (fd < 0)
            return -1;

        struct stat info {};

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            ::close (fd);
            return -1;
        }

        if (made)
            giveToFolderOwner (fd, file);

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

    bool lockControl (int fd, int command, struct flock& range)
    {
        for (;;)
        {
            if (::fcntl (fd, command, &range) == 0)
                return true;

            if (errno != EINTR)
                return false;
        }
    }

    /** A writer's place in the queue: a read lock on one byte of the queue file, at the place's
        number, owned by the open file description (so it is the thread's own, and goes with the
        process). Read locks never exclude one another, so taking a place never waits; the only
        question a writer asks is whether a place below its own is held. Closing the descriptor
        gives the place up. */
    class QueuePlace
    {
    public:
        explicit QueuePlace (const juce::File& queueFile)
        {
            fd = openPrivateFile (queueFile);

            if (fd < 0)
                return;

            if (const auto number = nextFreeNumber())
            {
                struct flock place {};
                place.l_type = F_RDLCK;
                place.l_whence = SEEK_SET;
                place.l_start = *number;
                place.l_len = 1;

                if (lockControl (fd, F_OFD_SETLK, place))
                {
                    mine = *number;
                    return;
                }
            }

            ::close (fd);
            fd = -1;
        }

        ~QueuePlace()
        {
            if (fd >= 0)
                ::close (fd);
        }

        bool isHeld() const     { return fd >= 0; }

        /** Whether a writer that came before this one still waits. */
        bool anyoneAhead() const
        {
            if (fd < 0 || mine == 0)
                return false;

            // A question the system cannot answer lets this writer try the lock, as it would
            // without a queue.
            struct flock found {};
            return heldWithin (0, mine, found) && found.l_type != F_UNLCK;
        }

    private:
        // Asks for a lock that any place in [from, from + length) would refuse (length 0: to the
        // end); found then holds one such place, or F_UNLCK.
        bool heldWithin (off_t from, off_t length, struct flock& found) const
        {
            found = {};
            found.l_type = F_WRLCK;
            found.l_whence = SEEK_SET;
            found.l_start = from;
            found.l_len = length;
            return lockControl (fd, F_OFD_GETLK, found);
        }

        // One past the highest place held: behind every writer already waiting. Two writers that
        // come at the same moment may get the same number; they then try the lock side by side,
        // and every writer after them waits for both.
        std::optional<off_t> nextFreeNumber() const
        {
            off_t next = 0;

            for (int asked = 0; asked < mostPlaces; ++asked)
            {
                struct flock found {};

                if (! heldWithin (next, 0, found))
                    return std::nullopt;

                if (found.l_type == F_UNLCK)
                    return next;

                if (found.l_start < 0 || found.l_len <= 0 || found.l_start >= lastPlace - found.l_len)
                    return std::nullopt;

                next = std::max (next, found.l_start + found.l_len);
            }

            return std::nullopt;
        }

        int fd = -1;
        off_t mine = 0;
    };
}

FileLock::FileLock (const juce::File& lockFile, std::chrono::milliseconds wait, const std::function<void()>& whenQueued)
{
    const int opened = openPrivateFile (lockFile);

    if (opened < 0)
        return;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + wait;

    // A writer that would give up anyway takes no place; one that waits stands behind every
    // writer already waiting. A place ahead that is still held once two thirds of the wait are
    // gone belongs to a writer that does not come forward (stopped, or far slower than the rest):
    // it is passed over, so that the lock is still tried before the wait ends.
    std::optional<QueuePlace> place;

    if (wait > std::chrono::milliseconds (0))
        place.emplace (queueFileFor (lockFile));

    const auto queueHonouredUntil = start + wait * 2 / 3;

    if (whenQueued != nullptr)
        whenQueued();

    auto pause = std::chrono::duration_cast<Clock::duration> (firstPause);
    bool wasBehind = false;

    for (;;)
    {
        const auto now = Clock::now();
        const bool behind = place.has_value() && now < queueHonouredUntil && place->anyoneAhead();

        if (! behind)
        {
            // The writer ahead has just taken the lock: its change is what is left to wait for.
            if (wasBehind)
                pause = std::chrono::duration_cast<Clock::duration> (firstPause);

            if (tryLock (opened))
            {
                // The place goes with this scope, now that the lock is had.
                fd = opened;
                return;
            }

            // Anything but another holder (a file system without locks, for one) will not change
            // by waiting.
            if (errno != EWOULDBLOCK)
                break;
        }

        wasBehind = behind;
        const auto later = Clock::now();

        if (later >= deadline)
            break;

        std::this_thread::sleep_for (std::min (pause, deadline - later));
        pause = std::min<Clock::duration> (pause * 2, longestPause);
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

juce::File queueFileFor (const juce::File& lockFile)
{
    if (lockFile == juce::File())
        return {};

    return lockFile.getSiblingFile (lockFile.getFileName() + ".queue");
}

int makeFolderAndParents (const juce::File& folder)
{
    if (folder == juce::File())
        return ENOENT;

    // From the folder up to the first one that is there, then down again making each; the
    // framework's own stops at the first folder it finds made by someone else meanwhile.
    std::vector<juce::File> missing;

    for (auto f = folder;; f = f.getParentDirectory())
    {
        struct stat info {};

        if (::stat (f.getFullPathName().toRawUTF8(), &info) == 0)
        {
            if (! S_ISDIR (info.st_mode))
                return ENOTDIR;

            break;
        }

        if (errno != ENOENT || f.getParentDirectory() == f)
            return errno;

        missing.push_back (f);
    }

    for (auto f = missing.rbegin(); f != missing.rend(); ++f)
    {
        const auto path = f->getFullPathName();

        if (::mkdir (path.toRawUTF8(), 0777) == 0)
            continue;

        const int failure = errno;
        struct stat info {};

        if (failure == EEXIST && ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
            continue;

        return failure;
    }

    return 0;
}

} // namespace velmora::platform
