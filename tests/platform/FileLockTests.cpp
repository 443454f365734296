// The lock between writers of one file: in one process, between processes, and what stands at
// its path.
#include <FileLock.h>

#include "ChildProcessSupport.h"
#include "UserFolderSupport.h"

#include <gtest/gtest.h>

#include <future>

#include <sys/stat.h>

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

TEST_F (FileLockTest, MakesAPrivateEmptyFileAndKeepsIt)
{
    const auto previousMask = ::umask (022);
    {
        const FileLock lock (lockFile(), 0ms);
        EXPECT_TRUE (lock.isHeld());
    }
    ::umask (previousMask);

    EXPECT_EQ (permissionsOf (lockFile()), 0600);
    EXPECT_EQ (lockFile().getSize(), 0);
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

        EXPECT_TRUE (returnsWithoutBlocking (lockFile(), [&] { return FileLock (lockFile(), 0ms).isHeld(); }));
        EXPECT_FALSE (FileLock (lockFile(), 0ms).isHeld());
        EXPECT_EQ (namesIn (elsewhere), std::vector<std::string> { "existing" });
        EXPECT_EQ (contentsOf (elsewhere.getChildFile ("existing")), "kept");
    }

    // Nor does a folder that is not there; none is made.
    ASSERT_TRUE (folder().deleteRecursively());
    EXPECT_FALSE (FileLock (lockFile(), 0ms).isHeld());
    EXPECT_FALSE (folder().exists());
}
