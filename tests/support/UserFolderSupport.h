#pragma once

// Helpers for tests of the files kept in the user's folder: a throw-away HOME, files written
// byte for byte, a folder that refuses changes even to root, a file-size limit that makes a write
// fail part-way, and a guard against a read that blocks.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <linux/fs.h>
#include <optional>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

/** Points HOME at a new empty folder for the test, so nothing touches the real user folders,
    and restores it afterwards. */
class TemporaryHome : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const char* previous = std::getenv ("HOME"))
            previousHome = previous;

        home = juce::File::createTempFile ("velmora-home");
        ASSERT_TRUE (home.createDirectory());
        setHome (home.getFullPathName().toRawUTF8());
    }

    void TearDown() override
    {
        if (previousHome.has_value())
            setHome (previousHome->c_str());
        else
            setHome (nullptr);

        home.deleteRecursively();
    }

    /** nullptr unsets HOME. */
    static void setHome (const char* value)
    {
        if (value == nullptr)
            ::unsetenv ("HOME");
        else
            ::setenv ("HOME", value, 1);
    }

    /** Where the plug-in's files go under the temporary HOME. */
    juce::File appDataFolder() const    { return home.getChildFile (".config/TarnwellForge/Velmora"); }

    juce::File home;
    std::optional<std::string> previousHome;
};

inline std::string contentsOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

inline void writeFile (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (out.setPosition (0) && out.truncate().wasOk());
    ASSERT_TRUE (out.write (bytes.data(), bytes.size()));
}

/** The names of everything in a folder, sorted: shows files left behind. */
inline std::vector<std::string> namesIn (const juce::File& folder)
{
    std::vector<std::string> names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.push_back (entry.getFile().getFileName().toStdString());

    std::sort (names.begin(), names.end());
    return names;
}

/** Every LF in the bytes comes right after a CR. */
inline bool hasOnlyCrLfLineEnds (const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return false;

    return true;
}

/** Makes a folder refuse every change while it lives, root included: the file system's
    immutable attribute (root ignores permission bits but not that), or, for another user,
    permission bits without write access. */
class LockedFolder
{
public:
    explicit LockedFolder (const juce::File& f) : folder (f)
    {
        if (setImmutable (true))
            how = How::immutable;
        else if (::geteuid() != 0 && ::chmod (path(), 0555) == 0)
            how = How::permissions;
    }

    ~LockedFolder()
    {
        if (how == How::immutable)
            setImmutable (false);
        else if (how == How::permissions)
            ::chmod (path(), 0755);
    }

    bool isLocked() const   { return how != How::none; }

private:
    enum class How { none, immutable, permissions };

    const char* path() const    { return folder.getFullPathName().toRawUTF8(); }

    bool setImmutable (bool on)
    {
        const int fd = ::open (path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (fd < 0)
            return false;

        int flags = 0;
        bool done = ::ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;

        if (done)
        {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        }

        ::close (fd);
        return done;
    }

    juce::File folder;
    How how = How::none;
};

/** While it lives, no file of this process may grow past the given size: a write beyond it
    fails part-way, as on a full disk. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &previous);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limited = previous;
        limited.rlim_cur = bytes;
        active = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    bool isActive() const   { return active; }

private:
    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
    bool active = false;
};

/** Runs read on another thread and tells whether it returned by itself. When it has not after
    a long wait, it is blocked opening the FIFO: a writer is opened to release it. */
template <typename Read>
bool returnsWithoutBlocking (const juce::File& fifo, Read&& read)
{
    auto done = std::async (std::launch::async, std::forward<Read> (read));

    if (done.wait_for (std::chrono::seconds (20)) == std::future_status::ready)
        return true;

    const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

    if (writer >= 0)
        ::close (writer);

    done.wait();
    return false;
}

/** Runs work on a thread with a small stack, as a host may give the thread that opens an
    editor: whatever recurses deeply there crashes the host. */
inline void runOnASmallStack (std::function<void()> work)
{
    struct Runner : juce::Thread
    {
        explicit Runner (std::function<void()> w) : juce::Thread ("small stack", 256 * 1024), work (std::move (w)) {}
        void run() override     { work(); }
        std::function<void()> work;
    };

    Runner runner (std::move (work));
    ASSERT_TRUE (runner.startThread());
    runner.waitForThreadToExit (-1);
}

/** Puts a symbolic link at link whose text is target, creating link's folder first. */
inline bool makeLink (const juce::File& link, const std::string& target)
{
    return link.getParentDirectory().createDirectory()
        && ::symlink (target.c_str(), link.getFullPathName().toRawUTF8()) == 0;
}

/** The text of the symbolic link at the path; nothing when it is no link. */
inline std::optional<std::string> linkTextOf (const juce::File& link)
{
    char text[4096];
    const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text));
    return length < 0 ? std::nullopt : std::optional<std::string> (std::string (text, (size_t) length));
}

/** The permission bits of the file at the path, links followed; -1 when there is none. */
inline int permissionsOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

inline bool makeFifo (const juce::File& file)
{
    return file.getParentDirectory().createDirectory() && ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
}

} // namespace testsupport
