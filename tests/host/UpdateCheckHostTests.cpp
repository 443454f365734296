// The automatic update check, end to end: a module built to ask a server on 127.0.0.1 (the
// port is handed to it in this process's environment) is loaded through JUCE's VST3 hosting,
// its editor opens on the X display the CTest entry starts, and the page starts in the real
// web view. The requests reaching the server are all this host sees of the check.
#include "LoopbackHttpServer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>

using velmora::test::LoopbackHttpServer;

namespace
{
    juce::File fromEnvironment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::File (value) : juce::File();
    }

    /*  Xvfb runs without a window manager, and the plug-in's window code gets X errors while it
        asks about its window; Xlib's default handler would end the process. A host keeps its
        own handler installed, and so does this one. */
    void keepXErrorsFromEndingTheHost()
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
            if (auto setHandler = (SetHandler) ::dlsym (x11, "XSetErrorHandler"))
                setHandler ([] (void*, void*) { return 0; });
    }

    void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    juce::uint32 now()
    {
        return juce::Time::getMillisecondCounter();
    }

    class EditorWindow : public juce::DocumentWindow
    {
    public:
        explicit EditorWindow (juce::AudioProcessorEditor* editor)
            : juce::DocumentWindow ("Velmora", juce::Colours::black, 0, true)
        {
            setUsingNativeTitleBar (false);
            setTitleBarHeight (0);
            setContentNonOwned (editor, true);
            setTopLeftPosition (40, 40);
            setVisible (true);
        }
    };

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

            const auto bundle = fromEnvironment ("VELMORA_VST3_LOOPBACK_SITE");
            ASSERT_TRUE (bundle.isDirectory()) << "no bundle at " << bundle.getFullPathName();

            formats.addFormat (new juce::VST3PluginFormat());
            juce::OwnedArray<juce::PluginDescription> found;
            juce::VST3PluginFormat format;
            format.findAllTypesForFile (found, bundle.getFullPathName());
            ASSERT_EQ (found.size(), 1);

            juce::String error;
            plugin = formats.createPluginInstance (*found[0], 48000.0, 512, error);
            ASSERT_NE (plugin, nullptr) << error;
            plugin->prepareToPlay (48000.0, 512);
            keepXErrorsFromEndingTheHost();
        }

        void TearDown() override
        {
            closeEditor();

            if (plugin != nullptr)
                plugin->releaseResources();

            plugin.reset();
            pump (100);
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

            while (! pageShows() && now() - openedAt < 15000)
                pump (100);

            pageShownAt = now();
            EXPECT_TRUE (pageShows()) << "the page did not start";
            return openedAt;
        }

        void closeEditor()
        {
            window.reset();
            editor.reset();
        }

        /** Whether the page's ivory plate, rather than the dark start-up background, fills the
            middle of the editor on the screen. */
        bool pageShows()
        {
            const auto file = home.getChildFile ("screen.png");
            file.deleteFile();

            juce::ChildProcess import;

            if (! import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
                return false;

            import.waitForProcessToFinish (20000);
            const auto shot = juce::ImageFileFormat::loadFrom (file);

            if (! shot.isValid() || editor == nullptr)
                return false;

            const auto centre = editor->getScreenBounds().getCentre();
            return shot.getPixelAt (centre.x, centre.y).getPerceivedBrightness() > 0.6f;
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
