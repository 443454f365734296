// The automatic update check, end to end: a module built to ask a server on 127.0.0.1 (the
// port is handed to it in this process's environment) is loaded through JUCE's VST3 hosting,
// its editor opens on the X display the CTest entry starts, and the page starts in the real
// web view. The requests reaching the server are all this host sees of the check.
#include "HostedEditorSupport.h"
#include "LoopbackHttpServer.h"

#include <gtest/gtest.h>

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
            ::setenv ("VELMORA_TEST_SITE_ROOT", site.root().toRawUTF8(), 1);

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
            closeEditor();

            if (plugin != nullptr)
                expectNoThreadLeftIn (destroyInstance (plugin));

            home.deleteRecursively();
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

            while (! (shown = pageShows()) && now() - openedAt < 15000)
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

        // A failed check is never reused, so every automatic check of this module asks again.
        LoopbackHttpServer site { [] (const LoopbackHttpServer::Request&)
                                  {
                                      return LoopbackHttpServer::reply (404, "no announcement", "text/plain");
                                  } };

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

        // Five seconds after the page started: never before the window opened plus five
        // seconds, and not much later than five seconds after the page was seen.
        EXPECT_GE ((int) (*arrivedAt - openedAt), 5000);
        EXPECT_LE ((int) (*arrivedAt - pageShownAt), 8000);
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
