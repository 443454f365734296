// The page's update functions and the state they answer with, on a checker that talks to a
// server on 127.0.0.1.
#include "ChangeLockSupport.h"
#include "ChildProcessSupport.h"
#include "LoopbackHttpServer.h"
#include "UpdateTestSupport.h"

#include <UpdateFunctions.h>

#include <gtest/gtest.h>

using velmora::UpdateChecker;
using velmora::UpdateResult;
using namespace velmora::test;
namespace functions = velmora::updateFunctions;

namespace
{
    /** Calls one function the way the bridge does and returns what it completed with; fails
        the test unless it completed exactly once before returning. */
    template <typename Handler>
    juce::var call (Handler handler, UpdateChecker& checker, const juce::Array<juce::var>& arguments = {})
    {
        int completions = 0;
        juce::var answer;
        handler (checker, arguments, [&] (juce::var value) { ++completions; answer = std::move (value); });
        EXPECT_EQ (completions, 1);
        return answer;
    }

    /** A site whose every page is this announcement. */
    LoopbackHttpServer::Responder announcing (juce::String json)
    {
        return [json] (const LoopbackHttpServer::Request&) { return LoopbackHttpServer::reply (200, json); };
    }

    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;

        if (auto* o = object.getDynamicObject())
            for (const auto& property : o->getProperties())
                keys.add (property.name.toString());

        return keys;
    }

    class UpdateFunctionsTest : public UpdateTestHome
    {
    protected:
        std::unique_ptr<UpdateChecker> makeChecker (const juce::String& root)
        {
            auto checker = std::make_unique<UpdateChecker> (root, clock.function());
            checker->addListener (&listener);
            return checker;
        }

        ManualClock clock;
        RecordingListener listener;
    };
}

TEST_F (UpdateFunctionsTest, StateBeforeAnyCheckShowsTheEarlierProcesssTime)
{
    writeSettings ("{\"checkForUpdates\": true, \"lastUpdateCheck\": \"2026-02-27T10:00:00.000+01:00\", \"latestSeen\": \"1.1.0\"}");
    auto checker = makeChecker ("http://127.0.0.1:9/");

    const auto state = call (functions::handleUpdateState, *checker, { "ignored", 3 });

    EXPECT_EQ (keysOf (state), juce::StringArray ({ "enabled", "checking", "done", "ok", "available", "latest",
                                                    "date", "notes", "error", "checkedAt", "dismissed",
                                                    "switchSaved" }));
    EXPECT_EQ (state["enabled"], juce::var (true));
    EXPECT_EQ (state["checking"], juce::var (false));
    EXPECT_EQ (state["done"], juce::var (false));
    EXPECT_EQ (state["ok"], juce::var (false));
    EXPECT_EQ (state["available"], juce::var (false));
    EXPECT_EQ (state["latest"].toString(), "");
    EXPECT_EQ (state["error"].toString(), "");
    EXPECT_EQ (state["checkedAt"].toString(), "2026-02-27T10:00:00.000+01:00");
    EXPECT_EQ (state["dismissed"].toString(), "");
    EXPECT_EQ (state["switchSaved"], juce::var (true)) << "the switch read from the file is on file";
    EXPECT_FALSE (state.hasProperty ("download"));
}

TEST_F (UpdateFunctionsTest, StateAfterACheckShowsItsResult)
{
    LoopbackHttpServer server (announcing ("{\"version\": \"1.2.0\", \"date\": \"2026-03-01\", \"notes\": \"Faster.\"}"));
    writeSettings ("{\"lastUpdateCheck\": \"from an earlier process\"}");
    auto checker = makeChecker (server.root());

    // What each open page receives: the state built when the result arrives.
    juce::var delivered;
    listener.onResult = [&] (const UpdateResult&) { delivered = velmora::makeUpdateState (*checker); };

    const auto started = call (functions::handleUpdateCheck, *checker);
    EXPECT_EQ (started["checking"], juce::var (true));
    EXPECT_EQ (started["done"], juce::var (false));
    ASSERT_TRUE (pumpUntil ([&] { return ! listener.results.empty(); }));

    // The delivered state says the check is over, even while its thread winds down.
    EXPECT_EQ (delivered["checking"], juce::var (false));
    EXPECT_EQ (delivered["done"], juce::var (true));
    EXPECT_EQ (delivered["ok"], juce::var (true));
    EXPECT_EQ (delivered["available"], juce::var (true));
    EXPECT_EQ (delivered["latest"].toString(), "1.2.0");
    EXPECT_EQ (delivered["date"].toString(), "2026-03-01");
    EXPECT_EQ (delivered["notes"].toString(), "Faster.");
    EXPECT_EQ (delivered["checkedAt"].toString(), clock.now().toISO8601 (true));

    const auto state = call (functions::handleUpdateState, *checker);
    EXPECT_EQ (juce::JSON::toString (state), juce::JSON::toString (delivered));
}

TEST_F (UpdateFunctionsTest, EnableSavesTheSwitchAndWithoutAnArgumentChangesNothing)
{
    LoopbackHttpServer server (announcing ("{\"version\": \"1.2.0\"}"));

    {
        auto checker = makeChecker (server.root());
        const auto off = call (functions::handleUpdateEnable, *checker, { false });
        EXPECT_EQ (off["enabled"], juce::var (false));
        EXPECT_EQ (off["checking"], juce::var (false)) << "switching starts no check";
        EXPECT_EQ (storedSettings()["checkForUpdates"], juce::var (false));

        const auto before = settingsFile().loadFileAsString();
        const auto unchanged = call (functions::handleUpdateEnable, *checker);
        EXPECT_EQ (unchanged["enabled"], juce::var (false));
        EXPECT_EQ (settingsFile().loadFileAsString(), before);

        // Converted as the bridge converts: a number is a switch.
        EXPECT_EQ (call (functions::handleUpdateEnable, *checker, { 1 })["enabled"], juce::var (true));
        EXPECT_EQ (call (functions::handleUpdateEnable, *checker, { 0 })["enabled"], juce::var (false));
        EXPECT_EQ (call (functions::handleUpdateEnable, *checker, { true })["checking"], juce::var (false));

        // Text as its leading integer, however long: not wrapped around to zero.
        for (const auto* text : { "4294967296", "18446744073709551616", " -8589934592x" })
        {
            call (functions::handleUpdateEnable, *checker, { false });
            EXPECT_EQ (call (functions::handleUpdateEnable, *checker, { text })["enabled"], juce::var (true)) << text;
            EXPECT_EQ (storedSettings()["checkForUpdates"], juce::var (true)) << text;
        }

        call (functions::handleUpdateEnable, *checker, { false });
    }

    // The next process reads the switch: no automatic request, but "Check now" still asks.
    auto later = makeChecker (server.root());
    EXPECT_EQ (call (functions::handleUpdateState, *later)["enabled"], juce::var (false));
    later->checkIfDue (false);
    pumpFor (300);
    EXPECT_EQ (server.requestCount(), 0u);

    call (functions::handleUpdateCheck, *later);
    ASSERT_TRUE (pumpUntil ([&] { return ! listener.results.empty(); }));
    EXPECT_EQ (server.requestCount(), 1u);
}

TEST_F (UpdateFunctionsTest, CheckWhileOneRunsStartsNothing)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return LoopbackHttpServer::silence(); });
    auto checker = makeChecker (server.root());

    EXPECT_EQ (call (functions::handleUpdateCheck, *checker)["checking"], juce::var (true));
    ASSERT_TRUE (server.waitForRequests (1, 10000));

    EXPECT_EQ (call (functions::handleUpdateCheck, *checker, { "extra" })["checking"], juce::var (true));
    pumpFor (300);
    EXPECT_EQ (server.requestCount(), 1u);
}

TEST_F (UpdateFunctionsTest, DismissIsSeenByEveryPageAtItsNextRequestWithoutAnEvent)
{
    auto checker = makeChecker ("http://127.0.0.1:9/");

    const auto dismissed = call (functions::handleUpdateDismiss, *checker, { "1.2.0" });
    EXPECT_EQ (dismissed["dismissed"].toString(), "1.2.0");

    // No page is told: only a finished check sends "velmoraUpdate".
    pumpFor (100);
    EXPECT_TRUE (listener.results.empty());

    // Another editor's page asks for the state and sees it.
    EXPECT_EQ (call (functions::handleUpdateState, *checker)["dismissed"].toString(), "1.2.0");

    // Without an argument, the empty text; a number becomes its text.
    EXPECT_EQ (call (functions::handleUpdateDismiss, *checker)["dismissed"].toString(), "");
    EXPECT_EQ (call (functions::handleUpdateDismiss, *checker, { 2 })["dismissed"].toString(), "2");

    // Kept in memory only.
    EXPECT_FALSE (settingsFile().exists());
}

namespace
{
    /** What a page was told when the listeners heard that the state changed. */
    struct Told
    {
        juce::var state;
        juce::var switchOnFile;     // checkForUpdates in the settings file at that moment
    };
}

// While another host holds the settings file, the switch cannot be saved: the page is told so,
// and the switch set last is saved once that host lets go, with nothing more from the user.
TEST_F (UpdateFunctionsTest, ASwitchTheFileDidNotTakeIsSavedOnceAnotherHostLetsGo)
{
    auto checker = makeChecker ("http://127.0.0.1:9/");
    const testsupport::ShortLockWait shortWait;

    std::vector<Told> told;
    listener.onStateChange = [&]
    {
        told.push_back ({ velmora::makeUpdateState (*checker), storedSettings()["checkForUpdates"] });
    };

    testsupport::TestChild otherHost (settingsLockHolder, "hold");
    ASSERT_TRUE (otherHost.started());
    ASSERT_TRUE (otherHost.waitUntilReady());

    const auto on = call (functions::handleUpdateEnable, *checker, { true });
    EXPECT_EQ (on["enabled"], juce::var (true));
    EXPECT_EQ (on["switchSaved"], juce::var (false));

    // A later switch replaces the one still waiting.
    const auto off = call (functions::handleUpdateEnable, *checker, { false });
    EXPECT_EQ (off["enabled"], juce::var (false));
    EXPECT_EQ (off["switchSaved"], juce::var (false));

    // A try made while the other host still holds the file saves nothing and tells nobody.
    const auto firstTryDone = armTwin (UpdateChecker::switchRetryIntervalMs);
    ASSERT_TRUE (pumpUntil ([&] { return *firstTryDone; }));
    EXPECT_FALSE (settingsFile().exists());
    EXPECT_EQ (told.size(), 0u);
    EXPECT_EQ (call (functions::handleUpdateState, *checker)["switchSaved"], juce::var (false));

    otherHost.go();
    ASSERT_TRUE (pumpUntil ([&] { return ! told.empty(); })) << "the switch was not saved after the other host let go";
    EXPECT_TRUE (otherHost.finish());

    ASSERT_EQ (told.size(), 1u);
    EXPECT_EQ (told[0].switchOnFile, juce::var (false)) << "told before the file held the switch";
    EXPECT_EQ (told[0].state["enabled"], juce::var (false));
    EXPECT_EQ (told[0].state["switchSaved"], juce::var (true));

    EXPECT_EQ (storedSettings()["checkForUpdates"], juce::var (false));
    EXPECT_EQ (call (functions::handleUpdateState, *checker)["switchSaved"], juce::var (true));
    EXPECT_TRUE (listener.results.empty()) << "switching starts no check";

    // The next host reads the switch.
    EXPECT_FALSE (makeChecker ("http://127.0.0.1:9/")->isEnabled());
}

// A file that cannot be written (a plain file stands where its folder goes) is no different: the
// switch is tried again until the way is clear.
TEST_F (UpdateFunctionsTest, ASwitchThatCannotBeWrittenIsSavedOnceItCanBe)
{
    writeSettings ("{\"checkForUpdates\": true, \"latestSeen\": \"1.0.0\"}");
    auto checker = makeChecker ("http://127.0.0.1:9/");
    const testsupport::ShortLockWait shortWait;

    std::vector<Told> told;
    listener.onStateChange = [&]
    {
        told.push_back ({ velmora::makeUpdateState (*checker), storedSettings()["checkForUpdates"] });
    };

    // The maker's folder moved aside, and a plain file put in its place.
    const auto makerFolder = appDataFolder().getParentDirectory();
    const auto movedAside = makerFolder.getSiblingFile ("moved aside");
    ASSERT_TRUE (makerFolder.moveFileTo (movedAside));
    ASSERT_TRUE (makerFolder.replaceWithText ("not a folder"));

    const auto off = call (functions::handleUpdateEnable, *checker, { false });
    EXPECT_EQ (off["enabled"], juce::var (false));
    EXPECT_EQ (off["switchSaved"], juce::var (false));

    const auto firstTryDone = armTwin (UpdateChecker::switchRetryIntervalMs);
    ASSERT_TRUE (pumpUntil ([&] { return *firstTryDone; }));
    EXPECT_EQ (told.size(), 0u);
    EXPECT_EQ (call (functions::handleUpdateState, *checker)["switchSaved"], juce::var (false));

    ASSERT_TRUE (makerFolder.deleteFile());
    ASSERT_TRUE (movedAside.moveFileTo (makerFolder));
    ASSERT_TRUE (pumpUntil ([&] { return ! told.empty(); })) << "the switch was not saved once the file could be written";

    ASSERT_EQ (told.size(), 1u);
    EXPECT_EQ (told[0].switchOnFile, juce::var (false));
    EXPECT_EQ (told[0].state["switchSaved"], juce::var (true));
    EXPECT_EQ (storedSettings()["checkForUpdates"], juce::var (false));
    EXPECT_EQ (storedSettings()["latestSeen"].toString(), "1.0.0") << "the file's other keys are kept";
}
