// The module's update checker lives as long as the module, the framework only as long as the
// plug-in's instances: a host that keeps the module loaded after its last instance has gone
// shuts the framework down, which deletes every delayed call still to come and every message
// still queued, and starts it again for the next instance. These tests take that order
// in-process, and hold what the checker had pending then against what the next instance sees.
#include "ChangeLockSupport.h"
#include "ChildProcessSupport.h"
#include "UpdateTestSupport.h"

#include <FileLock.h>
#include <UpdateFunctions.h>
#include <VelmoraEditor.h>
#include <VelmoraProcessor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

using velmora::UpdateChecker;
using namespace velmora::test;

namespace
{
    /** The framework shut down as the wrapper does when the last instance goes, and started
        again as the next instance's wrapper starts it, on the same thread. */
    void restartTheFramework()
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
        juce::MessageManager::getInstance();
    }

    /** The ids of this process's threads. */
    std::set<std::string> threadIds()
    {
        std::set<std::string> ids;

        for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
            ids.insert (task.path().filename().string());

        return ids;
    }

    /** Waits, without running the message loop, until every thread started since `before` has
        ended. */
    bool threadsStartedSinceHaveEnded (const std::set<std::string>& before)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        for (;;)
        {
            const auto now = threadIds();

            if (std::includes (before.begin(), before.end(), now.begin(), now.end()))
                return true;

            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    /** What starts after the restart, and what the page of an editor would be shown then. */
    struct NextInstance
    {
        const char* name;
        bool withEditor;
    };

    void PrintTo (const NextInstance& c, std::ostream* os)  { *os << c.name; }

    class FrameworkRestart : public UpdateTestHome,
                             public testing::WithParamInterface<NextInstance>
    {
    protected:
        void SetUp() override
        {
            UpdateTestHome::SetUp();
            writeSettings ("{\"checkForUpdates\": true, \"latestSeen\": \"1.0.0\"}");
            UpdateChecker::getInstance().addListener (&listener);
        }

        void TearDown() override
        {
            UpdateChecker::getInstance().removeListener (&listener);
            UpdateTestHome::TearDown();
        }

        /** The plug-in's next instance, with its editor when the case has one. */
        void startNextInstance()
        {
            processor = std::make_unique<velmora::VelmoraProcessor>();

            if (GetParam().withEditor)
                editor = std::make_unique<velmora::VelmoraEditor> (*processor);
        }

        RecordingListener listener;
        std::unique_ptr<velmora::VelmoraProcessor> processor;
        std::unique_ptr<velmora::VelmoraEditor> editor;
    };
}

// The switch is set Off while another host holds the settings file, then the last instance goes
// before a try has saved it. The next instance must take the tries up again: until then every
// other host reads the switch as On and runs the check the user switched off.
TEST_P (FrameworkRestart, AnOffTheFileDidNotTakeIsSavedOnceTheNextInstanceRuns)
{
    auto& checker = UpdateChecker::getInstance();
    const testsupport::ShortLockWait shortWait;
    testsupport::TestChild otherHost ("FileLockChild.HoldsTheLockUntilToldToGo",
                                      velmora::platform::lockFileFor (settingsFile()).getFullPathName().toStdString());
    ASSERT_TRUE (otherHost.started());
    ASSERT_TRUE (otherHost.waitUntilReady());

    checker.setEnabled (false);
    ASSERT_FALSE (checker.isSwitchSaved());

    restartTheFramework();
    startNextInstance();

    // The page opened now says that the switch is not saved and that Velmora keeps trying.
    EXPECT_EQ (velmora::makeUpdateState (checker)["switchSaved"], juce::var (false));
    EXPECT_EQ (listener.stateChanges, 0);

    // It does: once the other host lets go, with nothing more from the user.
    EXPECT_TRUE (otherHost.finish());
    ASSERT_TRUE (pumpUntil ([&] { return storedSettings()["checkForUpdates"] == juce::var (false); }, 20000))
        << "the switch never reached the file";

    EXPECT_TRUE (checker.isSwitchSaved());
    EXPECT_EQ (velmora::makeUpdateState (checker)["switchSaved"], juce::var (true));
    EXPECT_EQ (listener.stateChanges, 1) << "the pages are told once the switch is saved";
    EXPECT_EQ (storedSettings()["latestSeen"].toString(), "1.0.0") << "the file's other keys are kept";
}

// A check started just before the last instance went: its result, queued or still to come, went
// with the framework. Without an end, the page would show "Checking" for as long as the module
// stays loaded, and no check could start again.
TEST_P (FrameworkRestart, ACheckWhoseResultWentWithTheShutdownEndsOnceTheNextInstanceRuns)
{
    auto& checker = UpdateChecker::getInstance();

    // The test site is a closed port: the check fails at once, and its result waits in the queue
    // once the check's thread has ended. The framework's timer thread, which the check also
    // needs, is running before it starts, so the check's is the one thread that comes and goes.
    const auto timerRunning = armTwin (1);
    const auto threadsBefore = threadIds();
    checker.checkIfDue (true);
    ASSERT_TRUE (checker.isChecking());
    ASSERT_TRUE (threadsStartedSinceHaveEnded (threadsBefore));

    restartTheFramework();
    startNextInstance();

    ASSERT_TRUE (pumpUntil ([&] { return ! checker.isChecking(); }, 20000)) << "still checking";
    ASSERT_EQ (listener.results.size(), 1u);
    EXPECT_FALSE (listener.results[0].ok);
    EXPECT_EQ (velmora::makeUpdateState (checker)["checking"], juce::var (false));

    // "Check now" works again.
    checker.checkIfDue (true);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 2; }, 20000)) << "no second check";
    EXPECT_EQ (listener.results[1].error, "no connection");
}

INSTANTIATE_TEST_SUITE_P (NextInstance, FrameworkRestart,
                          testing::Values (NextInstance { "InstanceAlone", false },
                                           NextInstance { "InstanceAndEditor", true }),
                          [] (const testing::TestParamInfo<NextInstance>& info) { return std::string (info.param.name); });
