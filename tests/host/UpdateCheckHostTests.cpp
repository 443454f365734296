// The automatic update check, end to end: a module built to ask a server on 127.0.0.1 (the
// port is handed to it in this process's environment) is loaded through JUCE's VST3 hosting,
// its editor opens on the X display the CTest entry starts, and the page starts in the real
// web view. The requests reaching the server are all this host sees of the check.
#include "BrokenAnswers.h"
#include "HostedEditorSupport.h"
#include "LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using velmora::test::LoopbackHttpServer;

using namespace hostsupport;

namespace
{
    juce::uint32 now()
    {
        return juce::Time::getMillisecondCounter();
    }

    class AutomaticUpdateCheck : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The plug-in's settings file and the web view's files go into a home of this
            // test's own, where the automatic check is on (no settings file yet).
            home = juce::File::createTempFile ("velmora-home");
            ASSERT_TRUE (home.createDirectory());
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            ::setenv ("VELMORA_TEST_SITE_ROOT", moduleSiteRoot().toRawUTF8(), 1);

            for (auto* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "http_proxy", "HTTP_PROXY",
                                "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
                ::unsetenv (name);

            juce::String error;
            plugin = loadPlugin (formats, fromEnvironment ("VELMORA_VST3_LOOPBACK_SITE"), error);
            ASSERT_NE (plugin, nullptr) << error;
            keepXErrorsFromEndingTheHost();
        }

        void TearDown() override
        {
            holdAnswer = false;
            closeEditor();

            if (plugin != nullptr)
                expectNoThreadLeftIn (destroyInstance (plugin));

            home.deleteRecursively();
        }

        /** The site root the module is given: the server here, by its address. */
        virtual juce::String moduleSiteRoot() const     { return site.root(); }

        /** What the site answers the announcement's request with; a 404 page unless a test
            sets an announcement. A failed check is never reused, so then every automatic check
            of this module asks again. */
        LoopbackHttpServer::Reply answer (const LoopbackHttpServer::Request&)
        {
            const auto announcement = announced();

            if (announcement.isEmpty())
                return LoopbackHttpServer::reply (404, "no announcement", "text/plain");

            if (! holdAnswer)
                return LoopbackHttpServer::reply (200, announcement);

            // Held back until the test releases it, so the test chooses when the check ends: a
            // body of white space, quick enough for no time-out to end it, then the announcement.
            LoopbackHttpServer::Reply held;
            const juce::String head ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
            held.bytes.append (head.toRawUTF8(), head.getNumBytesAsUTF8());
            held.drip.append (" ", 1);
            held.dripIntervalMs = 1;
            held.dripWhile = [this] { return holdAnswer.load(); };
            held.tail = announcement;
            return held;
        }

        void announce (const juce::MemoryBlock& body)
        {
            const std::lock_guard<std::mutex> guard (announcementMutex);
            announcement = body;
        }

        void announce (const juce::String& body)    { announce (juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8())); }

        juce::MemoryBlock announced()
        {
            const std::lock_guard<std::mutex> guard (announcementMutex);
            return announcement;
        }

        /** Opens the editor; returns when the page shows, with the time at which it was opened. */
        juce::uint32 openEditorAndWaitForThePage()
        {
            const auto openedAt = now();
            editor.reset (plugin->createEditorIfNeeded());
            EXPECT_NE (editor, nullptr);

            if (editor == nullptr)
                return openedAt;

            window = std::make_unique<EditorWindow> (editor.get());

            bool shown = false;

            while (! (shown = pageShows()) && now() - openedAt < (juce::uint32) pageStartMs)
                pump (100);

            pageShownAt = now();
            EXPECT_TRUE (shown) << "the page did not start";
            return openedAt;
        }

        void closeEditor()
        {
            window.reset();
            editor.reset();
        }

        /** Whether the page's ivory plate, rather than the dark start-up background, shows
            beside the big knob on the screen. */
        bool pageShows()
        {
            const auto shot = screenshotOfDisplay (home.getChildFile ("screen.png"));
            return shot.isValid() && editor != nullptr
                && brightnessAround (shot, editor->getScreenPosition() + besideHero) > 0.6f;
        }

        /** Runs the message loop until the site has received `count` requests or the limit has
            passed; returns when the last of them arrived. */
        std::optional<juce::uint32> waitForRequests (size_t count, int limitMs)
        {
            const auto start = now();

            while (site.requestCount() < count && (int) (now() - start) < limitMs)
                pump (10);

            if (site.requestCount() < count)
                return {};

            return now();
        }

        std::mutex announcementMutex;
        juce::MemoryBlock announcement;     // the site's answer: a 404 page while empty
        std::atomic<bool> holdAnswer { false };

        LoopbackHttpServer site { [this] (const LoopbackHttpServer::Request& request) { return answer (request); } };

        juce::File home;
        juce::AudioPluginFormatManager formats;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<EditorWindow> window;
        juce::uint32 pageShownAt = 0;
    };
}

TEST_F (AutomaticUpdateCheck, ReachesTheSiteFiveSecondsAfterThePageStartsOncePerEditor)
{
    for (size_t editorNumber = 1; editorNumber <= 2; ++editorNumber)
    {
        SCOPED_TRACE ("editor " + juce::String ((int) editorNumber));
        const auto openedAt = openEditorAndWaitForThePage();
        const auto arrivedAt = waitForRequests (editorNumber, 20000);
        ASSERT_TRUE (arrivedAt.has_value()) << "no automatic request";

        // Never before the window opened plus five seconds. How late a request arrives here
        // is the machine's load as much as the plug-in's: that the delay is five seconds, not
        // more, the editor's own tests hold against timers of the same length.
        EXPECT_GE ((int) (*arrivedAt - openedAt), 5000);
        EXPECT_EQ (site.requests().back().path(), "/updates/velmora/latest-win.json");

        // Once for this editor, however long it stays open.
        pump (7000);
        EXPECT_EQ (site.requestCount(), editorNumber);

        closeEditor();
        pump (200);
    }
}

TEST_F (AutomaticUpdateCheck, AnEditorClosedWithinFiveSecondsOfItsPageMakesNoRequest)
{
    openEditorAndWaitForThePage();
    ASSERT_LT ((int) (now() - pageShownAt), 1000);
    closeEditor();

    pump (9000);
    EXPECT_EQ (site.requestCount(), 0u);
}

//==============================================================================
namespace
{
    /*  Where the page's update banner shows when it is open, in page pixels at the default size:
        its dark ground under the bar, right of its text and left of its buttons. Without it the
        ivory plate lies there. */
    const juce::Point<int> inUpdateBanner { 250, 74 };

    bool bannerShows (const juce::Image& shot, juce::AudioProcessorEditor& e)
    {
        return brightnessAround (shot, e.getScreenPosition() + inUpdateBanner) < 0.3f;
    }
}

TEST_F (AutomaticUpdateCheck, AFinishedCheckReachesEveryOpenPage)
{
    // A newer version is announced, but only once both pages run: each can hear of it through
    // the event alone (a page asks for the state itself only when its About panel opens).
    announce ("{\"version\": \"9.9.9\"}");
    holdAnswer = true;

    juce::String error;
    auto secondPlugin = loadPlugin (formats, fromEnvironment ("VELMORA_VST3_LOOPBACK_SITE"), error);
    ASSERT_NE (secondPlugin, nullptr) << error;

    openEditorAndWaitForThePage();

    std::unique_ptr<juce::AudioProcessorEditor> secondEditor (secondPlugin->createEditorIfNeeded());
    ASSERT_NE (secondEditor, nullptr);
    auto secondWindow = std::make_unique<EditorWindow> (secondEditor.get());
    secondWindow->setTopLeftPosition (40 + editor->getWidth() + 40, 40);

    const auto pageShowsIn = [] (const juce::Image& shot, juce::AudioProcessorEditor& e)
    {
        return brightnessAround (shot, e.getScreenPosition() + besideHero) > 0.6f;
    };

    juce::Image shot;
    const auto secondOpenedAt = now();

    while (! (shot = screenshotAsArtefact ("update-two-pages-started")).isValid() || ! pageShowsIn (shot, *secondEditor))
    {
        ASSERT_LT ((int) (now() - secondOpenedAt), pageStartMs) << "the second page did not start";
        pump (100);
    }

    // Whichever editor's automatic check asks first, its answer is held back until both pages
    // run; a check due meanwhile finds that one still running.
    ASSERT_TRUE (waitForRequests (1, 20000).has_value()) << "no automatic request";

    shot = screenshotAsArtefact ("update-two-pages-waiting");
    ASSERT_TRUE (shot.isValid()) << "no screenshot";
    EXPECT_FALSE (bannerShows (shot, *editor)) << "a banner before any check finished";
    EXPECT_FALSE (bannerShows (shot, *secondEditor)) << "a banner before any check finished";

    holdAnswer = false;

    const auto releasedAt = now();
    bool both = false;

    while (! both && (int) (now() - releasedAt) < panelOpenMs)
    {
        pump (200);
        shot = screenshotAsArtefact ("update-two-pages-banner");
        both = shot.isValid() && bannerShows (shot, *editor) && bannerShows (shot, *secondEditor);
    }

    EXPECT_TRUE (shot.isValid() && bannerShows (shot, *editor)) << "the first page was not told";
    EXPECT_TRUE (shot.isValid() && bannerShows (shot, *secondEditor)) << "the second page was not told";

    secondWindow.reset();
    secondEditor.reset();
    secondPlugin->releaseResources();
    secondPlugin.reset();
}

TEST_F (AutomaticUpdateCheck, ABrokenAnswerIsAFailedCheckAndTheNextOneWorks)
{
    const auto settingsFile = home.getChildFile (".config/TarnwellForge/Velmora/Settings.json");
    const auto stored = [&settingsFile] (const char* key)
    {
        return settingsFile.existsAsFile() ? juce::JSON::parse (settingsFile.loadFileAsString())[key] : juce::var();
    };

    juce::MemoryBlock stateBefore;
    plugin->getStateInformation (stateBefore);

    size_t requests = 0;
    juce::String lastRecorded;

    // A failed check is never reused: each new editor's page asks again, five seconds after it
    // starts.
    for (const auto& broken : velmora::test::brokenAnswers())
    {
        SCOPED_TRACE (broken.what);
        announce (broken.body);
        openEditorAndWaitForThePage();
        ASSERT_TRUE (waitForRequests (++requests, 20000).has_value()) << "no automatic request";

        // Every result delivered records the time of its check.
        const auto askedAt = now();

        while (stored ("lastUpdateCheck").toString() == lastRecorded && (int) (now() - askedAt) < 30000)
            pump (50);

        const auto recorded = stored ("lastUpdateCheck").toString();
        ASSERT_NE (recorded, lastRecorded) << "no result arrived";
        lastRecorded = recorded;

        // A failed check: no version seen, the switch as it was, no banner, the page running and
        // the instance's state as it was.
        EXPECT_EQ (stored ("latestSeen").toString(), "");
        EXPECT_EQ (stored ("checkForUpdates"), juce::var (true));

        const auto shot = screenshotAsArtefact ("update-broken-answer-" + juce::String ((int) requests));
        ASSERT_TRUE (shot.isValid()) << "no screenshot";
        EXPECT_GT (brightnessAround (shot, editor->getScreenPosition() + besideHero), 0.6f) << "the page is gone";
        EXPECT_FALSE (bannerShows (shot, *editor));

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        EXPECT_TRUE (state == stateBefore) << "the instance's state changed";

        closeEditor();
        pump (200);
    }

    // The next check, from the next editor, reads a sound answer.
    announce ("{\"version\": \"9.9.9\"}");
    openEditorAndWaitForThePage();
    ASSERT_TRUE (waitForRequests (++requests, 20000).has_value()) << "no automatic request";

    const auto askedAt = now();
    juce::Image shot;
    bool banner = false;

    while (! (banner && stored ("latestSeen").toString() == "9.9.9") && (int) (now() - askedAt) < 30000)
    {
        pump (200);
        shot = screenshotAsArtefact ("update-after-broken-answers");
        banner = shot.isValid() && bannerShows (shot, *editor);
    }

    EXPECT_EQ (stored ("latestSeen").toString(), "9.9.9");
    EXPECT_TRUE (banner) << "the sound answer's banner did not show";
}

//==============================================================================
namespace
{
    /** Ends the process with a message if the scope is not left within the time given: a host
        that blocks for good would otherwise only show as the suite's time-out. */
    class Watchdog
    {
    public:
        Watchdog (int limitMs, const char* what)
            : thread ([this, limitMs, what]
                      {
                          std::unique_lock<std::mutex> lock (mutex);

                          if (! done.wait_for (lock, std::chrono::milliseconds (limitMs), [this] { return left; }))
                          {
                              std::fprintf (stderr, "%s: still blocked after %d ms\n", what, limitMs);
                              std::fflush (stderr);
                              std::_Exit (1);
                          }
                      })
        {
        }

        ~Watchdog()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                left = true;
            }

            done.notify_all();
            thread.join();
        }

    private:
        std::mutex mutex;
        std::condition_variable done;
        bool left = false;
        std::thread thread;
    };

    /** The preloaded stand-in for a resolver that never answers (tests/host/hanging-resolver.c):
        its look-ups waiting, or -1 when it is not in force. */
    int lookupsWaiting()
    {
        using Count = int (*)();
        const auto count = reinterpret_cast<Count> (::dlsym (RTLD_DEFAULT, "velmora_test_lookups_waiting"));
        return count != nullptr ? count() : -1;
    }

    /** The module asks for its site by a host name, which only the stand-in resolver is asked
        for: without it in force, the test stops before the module is loaded. */
    class UpdateCheckUnderAHangingResolver : public AutomaticUpdateCheck
    {
    protected:
        void SetUp() override
        {
            ASSERT_GE (lookupsWaiting(), 0) << "the resolver stand-in is not preloaded";
            AutomaticUpdateCheck::SetUp();
        }

        juce::String moduleSiteRoot() const override
        {
            return "http://update-site.invalid:" + juce::String (site.port()) + "/";
        }
    };
}

TEST_F (UpdateCheckUnderAHangingResolver, UnloadsWithinTheStopBoundWhileTheSiteNameIsLookedUp)
{
    const auto bundle = fromEnvironment ("VELMORA_VST3_LOOPBACK_SITE");
    openEditorAndWaitForThePage();
    const auto waitingBefore = lookupsWaiting();

    // The automatic check starts five seconds after the page, and its look-up never ends.
    const auto start = now();

    while (lookupsWaiting() == waitingBefore && (int) (now() - start) < 30000)
        pump (20);

    ASSERT_GT (lookupsWaiting(), waitingBefore) << "the check never looked the site up";
    pump (1000);

    // The editor closes and the last instance goes, so the module unloads: all within the
    // checker's stop bound, however long the look-up takes.
    std::vector<Mapping> unloadedCode;
    int elapsed = 0;

    {
        const Watchdog watchdog (60000, "closing the editor and unloading the module");
        const auto closing = now();
        closeEditor();
        unloadedCode = destroyInstance (plugin);
        elapsed = (int) (now() - closing);
    }

    std::printf ("closing the editor and unloading the module took %d ms\n", elapsed);
    EXPECT_LT (elapsed, 7000);
    ASSERT_TRUE (includesModuleOf (unloadedCode, bundle)) << "the module was not unloaded";
    expectNoThreadLeftIn (unloadedCode);
    EXPECT_EQ (site.requestCount(), 0u);
}
