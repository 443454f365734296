// The lock between writers of one file: in one process, between processes, and what stands at
// its path.
#include <FileLock.h>

#include "ChildProcessSupport.h"
#include "UserFolderSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using velmora::platform::FileLock;
using namespace testsupport;

namespace
{
    class FileLockTest : public TemporaryHome
    {
    protected:
        juce::File folder() const       { return home.getChildFile ("locks"); }
        juce::File lockFile() const     { return folder().getChildFile ("Data.json.lock"); }
        juce::File queueFile() const    { return folder().getChildFile ("Data.json.lock.queue"); }

        void SetUp() override
        {
            TemporaryHome::SetUp();
            ASSERT_TRUE (folder().createDirectory());
        }
    };
}

TEST_F (FileLockTest, ASecondOpenInThisProcessIsKeptOutUntilTheFirstGoes)
{
    {
        const FileLock first (lockFile(), 0ms);
        ASSERT_TRUE (first.isHeld());

        // Two opens of one file in one process are two holders, as two threads would be.
        EXPECT_FALSE (FileLock (lockFile(), 0ms).isHeld());
        EXPECT_FALSE (FileLock (lockFile(), 30ms).isHeld());
    }

    EXPECT_TRUE (FileLock (lockFile(), 0ms).isHeld());
}

TEST_F (FileLockTest, AWaiterGetsTheLockWhenItsHolderLetsGo)
{
    auto first = std::make_unique<FileLock> (lockFile(), 0ms);
    ASSERT_TRUE (first->isHeld());

    std::promise<void> waiting;
    auto waiter = std::async (std::launch::async, [&]
    {
        waiting.set_value();
        return FileLock (lockFile(), 60s).isHeld();
    });

    waiting.get_future().wait();
    first.reset();
    EXPECT_TRUE (waiter.get());
}

TEST_F (FileLockTest, AnotherProcessHoldingItKeepsThisOneOut)
{
    TestChild child ("FileLockChild.HoldsTheLockUntilToldToGo", lockFile().getFullPathName().toStdString());
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.waitUntilReady());

    EXPECT_FALSE (FileLock (lockFile(), 0ms).isHeld());
    EXPECT_FALSE (FileLock (lockFile(), 30ms).isHeld());

    // The child's end lets go of its lock.
    EXPECT_TRUE (child.finish());
    EXPECT_TRUE (FileLock (lockFile(), 0ms).isHeld());
}

TEST (FileLockChild, HoldsTheLockUntilToldToGo)
{
    const auto role = childRole();

    if (! role.has_value())
        GTEST_SKIP() << "run by FileLockTest as a second process";

    const FileLock lock (juce::File (juce::String::fromUTF8 (role->c_str())), 0ms);
    EXPECT_TRUE (lock.isHeld());
    childReadyThenWaitForGo();
}

TEST_F (FileLockTest, AProgramStartedWhileItIsHeldDoesNotKeepIt)
{
    auto held = std::make_unique<FileLock> (lockFile(), 0ms);
    ASSERT_TRUE (held->isHeld());

    // Any role does: the child waits until it is told to go, holding whatever it inherited.
    TestChild child ("FileLockChild.WaitsUntilToldToGo", "wait");
    ASSERT_TRUE (child.started());
    ASSERT_TRUE (child.waitUntilReady());

    held.reset();
    EXPECT_TRUE (FileLock (lockFile(), 0ms).isHeld());
    EXPECT_TRUE (child.finish());
}

TEST (FileLockChild, WaitsUntilToldToGo)
{
    if (! childRole().has_value())
        GTEST_SKIP() << "run by FileLockTest as a second process";

    childReadyThenWaitForGo();
}

TEST_F (FileLockTest, MakesPrivateEmptyFilesAndKeepsThem)
{
    const auto previousMask = ::umask (022);
    {
        const FileLock lock (lockFile(), 1s);
        EXPECT_TRUE (lock.isHeld());
    }
    ::umask (previousMask);

    EXPECT_EQ (namesIn (folder()), (std::vector<std::string> { "Data.json.lock", "Data.json.lock.queue" }));

    for (const auto& made : { lockFile(), queueFile() })
    {
        SCOPED_TRACE (made.getFileName());
        EXPECT_EQ (permissionsOf (made), 0600);
        EXPECT_EQ (made.getSize(), 0);
    }
}

TEST_F (FileLockTest, AnythingButARegularFileAtItsPathRefusesTheLock)
{
    const auto elsewhere = home.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    writeFile (elsewhere.getChildFile ("existing"), "kept");

    struct Row
    {
        const char* name;
        std::function<bool (const juce::File&)> make;
    };

    const Row rows[] {
        { "a link to nothing yet, in another folder",
          [&] (const juce::File& f) { return makeLink (f, elsewhere.getChildFile ("made").getFullPathName().toStdString()); } },
        { "a link to a file", [&] (const juce::File& f) { return makeLink (f, elsewhere.getChildFile ("existing").getFullPathName().toStdString()); } },
        { "a folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); } },
        { "a FIFO", [] (const juce::File& f) { return makeFifo (f); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_TRUE (folder().deleteRecursively() && folder().createDirectory());
        ASSERT_TRUE (row.make (lockFile()));

        EXPECT_TRUE (returnsWithoutBlocking (lockFile(), [&] { return FileLock (lockFile(), 1s).isHeld(); }));
        EXPECT_FALSE (FileLock (lockFile(), 1s).isHeld());
        EXPECT_EQ (namesIn (elsewhere), std::vector<std::string> { "existing" });
        EXPECT_EQ (contentsOf (elsewhere.getChildFile ("existing")), "kept");

        // The queue only orders the writers: without it the lock is still had, and whatever
        // stands at its path is left as it is.
        ASSERT_TRUE (folder().deleteRecursively() && folder().createDirectory());
        ASSERT_TRUE (row.make (queueFile()));

        EXPECT_TRUE (returnsWithoutBlocking (queueFile(), [&] { return FileLock (lockFile(), 1s).isHeld(); }));
        EXPECT_TRUE (FileLock (lockFile(), 1s).isHeld());
        EXPECT_EQ (namesIn (elsewhere), std::vector<std::string> { "existing" });
        EXPECT_EQ (contentsOf (elsewhere.getChildFile ("existing")), "kept");
    }

    // Nor does a folder that is not there; none is made.
    ASSERT_TRUE (folder().deleteRecursively());
    EXPECT_FALSE (FileLock (lockFile(), 0ms).isHeld());
    EXPECT_FALSE (folder().exists());
}

//==============================================================================
// Fairness: another writer changes the file back to back, taking the lock again the moment it has
// let it go. Each change appends one letter to a log while the lock is held, so the log is the
// order in which the changes landed, and its length tells how many have landed so far.
namespace
{
    void appendChange (const juce::File& log, char who)
    {
        const int fd = ::open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE (fd, 0);
        EXPECT_EQ (::write (fd, &who, 1), 1);
        ::close (fd);
    }

    off_t changesSoFar (const juce::File& log)
    {
        struct stat info {};
        return ::stat (log.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_size : 0;
    }

    // Long enough for any machine: a writer that is let in in its turn never comes near it.
    constexpr auto longWait = 60s;

    constexpr char otherWriter = 'o';

    /** Changes back to back with a long wait, calling landed after each change, until told to
        stop (asked after each change). */
    void changeBackToBack (const juce::File& lock, const juce::File& log,
                           const std::function<void()>& landed, const std::function<bool()>& toldToStop)
    {
        do
        {
            {
                const FileLock held (lock, longWait);
                EXPECT_TRUE (held.isHeld());

                if (held.isHeld())
                    appendChange (log, otherWriter);
            }

            landed();
        }
        while (! toldToStop());
    }

    /** How many changes the other writer has told of, for this process's writers to wait on. */
    class OtherWritersChanges
    {
    public:
        void add()
        {
            {
                const std::lock_guard<std::mutex> guard (mutex);
                ++count;
            }

            changed.notify_all();
        }

        void end()
        {
            {
                const std::lock_guard<std::mutex> guard (mutex);
                ended = true;
            }

            changed.notify_all();
        }

        long soFar()
        {
            const std::lock_guard<std::mutex> guard (mutex);
            return count;
        }

        /** Waits until the other writer has made a change after the first seen ones; false when
            it stopped first. */
        bool waitBeyond (long seen)
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [&] { return count > seen || ended; });
            return count > seen;
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        long count = 0;
        bool ended = false;
    };

    struct FairnessCase
    {
        const char* name;
        const char* label;
        bool otherIsAProcess;
        int waiters;
    };

    void PrintTo (const FairnessCase& c, std::ostream* os)    { *os << c.name; }

    class FileLockFairness : public FileLockTest, public testing::WithParamInterface<FairnessCase>
    {
    protected:
        juce::File logFile() const      { return folder().getChildFile ("Data.json"); }
    };
}

TEST_P (FileLockFairness, EachWaitingChangeLandsBeforeTheOtherWriterCompletesTwoMore)
{
    const auto& c = GetParam();
    constexpr int rounds = 40;

    // The other writer, and a thread that hears of each of its changes.
    OtherWritersChanges othersChanges;
    std::unique_ptr<TestChild> otherProcess;
    std::thread otherWriterOrListener;
    std::atomic<bool> stopOther { false };

    if (c.otherIsAProcess)
    {
        otherProcess = std::make_unique<TestChild> ("FileLockChild.ChangesBackToBackUntilToldToStop", folder().getFullPathName().toStdString());
        ASSERT_TRUE (otherProcess->started());
        ASSERT_TRUE (otherProcess->waitUntilReady());
        otherProcess->go();
        otherWriterOrListener = std::thread ([&]
        {
            while (otherProcess->waitForSteps (1))
                othersChanges.add();

            othersChanges.end();
        });
    }
    else
    {
        otherWriterOrListener = std::thread ([&]
        {
            changeBackToBack (lockFile(), logFile(), [&] { othersChanges.add(); }, [&] { return stopOther.load(); });
            othersChanges.end();
        });
    }

    // Each of this process's writers changes once the other has made a change since its last, so
    // that it always comes while the other is changing back to back. For each change: where the
    // log stood once the writer was queued, and where its own letter landed.
    struct Landing { off_t queuedAt, landedAt; };
    std::vector<std::vector<Landing>> landings ((size_t) c.waiters);
    std::vector<std::thread> waiters;

    for (int w = 0; w < c.waiters; ++w)
    {
        waiters.emplace_back ([&, w]
        {
            long seen = 0;

            for (int round = 0; round < rounds; ++round)
            {
                ASSERT_TRUE (othersChanges.waitBeyond (seen));
                seen = othersChanges.soFar();

                off_t queuedAt = -1;
                const FileLock mine (lockFile(), longWait, [&] { queuedAt = changesSoFar (logFile()); });
                ASSERT_TRUE (mine.isHeld());
                landings[(size_t) w].push_back ({ queuedAt, changesSoFar (logFile()) });
                appendChange (logFile(), (char) ('A' + w));
            }
        });
    }

    for (auto& waiter : waiters)
        waiter.join();

    if (c.otherIsAProcess)
        EXPECT_TRUE (otherProcess->finish()) << "the other writer was refused the lock";
    else
        stopOther = true;

    otherWriterOrListener.join();

    // The other writer may land the change it was making when this writer queued, and none after.
    const auto log = contentsOf (logFile());

    for (int w = 0; w < c.waiters; ++w)
    {
        std::vector<std::string> unfair;
        ASSERT_EQ (landings[(size_t) w].size(), (size_t) rounds);

        for (int round = 0; round < rounds; ++round)
        {
            const auto [queuedAt, landedAt] = landings[(size_t) w][(size_t) round];
            ASSERT_LE (queuedAt, landedAt);
            const auto others = std::count (log.begin() + queuedAt, log.begin() + landedAt, otherWriter);

            if (others >= 2)
                unfair.push_back ("round " + std::to_string (round) + ": " + std::to_string (others) + " changes of the other writer");
        }

        EXPECT_EQ (unfair, std::vector<std::string> {}) << "writer " << (char) ('A' + w);
    }
}

INSTANTIATE_TEST_SUITE_P (Writers, FileLockFairness, testing::Values (
    FairnessCase { "one waiter, another process", "OneWaiterAnotherProcess", true, 1 },
    FairnessCase { "one waiter, another thread", "OneWaiterAnotherThread", false, 1 },
    FairnessCase { "two waiters, another process", "TwoWaitersAnotherProcess", true, 2 },
    FairnessCase { "two waiters, another thread", "TwoWaitersAnotherThread", false, 2 }),
    [] (const testing::TestParamInfo<FairnessCase>& info) { return std::string (info.param.label); });

TEST (FileLockChild, ChangesBackToBackUntilToldToStop)
{
    const auto role = childRole();

    if (! role.has_value())
        GTEST_SKIP() << "run by FileLockFairness as a second process";

    const juce::File folder (juce::String::fromUTF8 (role->c_str()));
    childReadyThenWaitForGo();
    changeBackToBack (folder.getChildFile ("Data.json.lock"), folder.getChildFile ("Data.json"),
                      [] { childTellsAStep(); }, [] { return childToldToStop(); });
}

//==============================================================================
// A host once run as root with the user's HOME leaves lock files the user may read but not write,
// in a folder that is the user's. The user's writer here is a second process: as root, it becomes
// the folder's owner (nobody), for whom root's files are read-only; as any other user, the files
// are the user's own with their write bits taken away. Files a root host of this version makes
// there itself are the folder owner's, still private.
namespace
{
    struct LeftFileCase
    {
        const char* name;
        const char* label;
        bool queueLeft;         // the queue file was left too
        bool queueReadable;     // and the user may read it
        bool madeByRootHost;    // both made afresh by this version's own writer, running as root
    };

    void PrintTo (const LeftFileCase& c, std::ostream* os)    { *os << c.name; }

    class FileLockLeftByAnotherAccount : public FileLockTest, public testing::WithParamInterface<LeftFileCase> {};
}

TEST_P (FileLockLeftByAnotherAccount, TheUsersWriterStillTakesAndHoldsTheLock)
{
    const auto& c = GetParam();
    const bool asRoot = ::geteuid() == 0;

    if (asRoot)
    {
        const passwd* nobody = ::getpwnam ("nobody");

        if (nobody == nullptr)
            GTEST_SKIP() << "no account \"nobody\" to be the folder's owner";

        ASSERT_EQ (::chown (folder().getFullPathName().toRawUTF8(), nobody->pw_uid, nobody->pw_gid), 0);
    }

    // Readable by the user, not writable: root's own files are that to nobody.
    const auto leave = [&] (const juce::File& file, bool readable)
    {
        writeFile (file, "");
        const mode_t mode = asRoot ? (readable ? 0644 : 0600) : (readable ? 0444 : 0000);
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
    };

    if (c.madeByRootHost)
    {
        if (! asRoot)
            GTEST_SKIP() << "only a process running as root makes files in another account's folder";

        EXPECT_TRUE (FileLock (lockFile(), 1s).isHeld());

        for (const auto& file : { lockFile(), queueFile() })
            EXPECT_EQ (permissionsOf (file), 0600) << file.getFileName() << " is not private";
    }
    else
    {
        leave (lockFile(), true);

        if (c.queueLeft)
            leave (queueFile(), c.queueReadable);
    }

    TestChild user ("FileLockChild.HoldsTheLockAsTheFolderOwner", lockFile().getFullPathName().toStdString());
    ASSERT_TRUE (user.started());
    ASSERT_TRUE (user.waitUntilReady());

    // Read-only as its descriptor is, the user's lock keeps every other writer out.
    EXPECT_FALSE (FileLock (lockFile(), 0ms).isHeld());
    EXPECT_TRUE (user.finish()) << "the user's writer did not have the lock";
    EXPECT_TRUE (FileLock (lockFile(), 0ms).isHeld());
}

INSTANTIATE_TEST_SUITE_P (Files, FileLockLeftByAnotherAccount, testing::Values (
    LeftFileCase { "the lock file", "LockFile", false, false, false },
    LeftFileCase { "the lock file and a readable queue file", "LockAndReadableQueue", true, true, false },
    LeftFileCase { "the lock file and an unreadable queue file", "LockAndUnreadableQueue", true, false, false },
    LeftFileCase { "both files, made by a root host's writer", "MadeByARootHost", true, false, true }),
    [] (const testing::TestParamInfo<LeftFileCase>& info) { return std::string (info.param.label); });

TEST (FileLockChild, HoldsTheLockAsTheFolderOwner)
{
    const auto role = childRole();

    if (! role.has_value())
        GTEST_SKIP() << "run by FileLockLeftByAnotherAccount as a second process";

    const juce::File lock (juce::String::fromUTF8 (role->c_str()));

    if (::geteuid() == 0)
    {
        struct stat folder {};
        ASSERT_EQ (::stat (lock.getParentDirectory().getFullPathName().toRawUTF8(), &folder), 0);
        ASSERT_EQ (::setgroups (0, nullptr), 0);
        ASSERT_EQ (::setgid (folder.st_gid), 0);
        ASSERT_EQ (::setuid (folder.st_uid), 0);
        ASSERT_NE (::geteuid(), 0u);
    }

    // A wait, so that the queue is used as well.
    const FileLock held (lock, 1s);
    EXPECT_TRUE (held.isHeld());
    childReadyThenWaitForGo();
}
