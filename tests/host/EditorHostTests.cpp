// Opens the plug-in's editor for real, as a host does: the built Velmora.vst3 loaded through
// JUCE's VST3 hosting, its window on an X display (the CTest entry starts Xvfb), the page in
// the real WebKitGTK web view. What the plug-in writes to stderr and what the screen shows are
// the only ways in, as for any host.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace
{
    juce::File fromEnvironment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::File (value) : juce::File();
    }

    /*  Xvfb runs without a window manager, so atoms such as WM_STATE do not exist and the
        plug-in's window code gets X errors while it asks about its window. Xlib's default
        handler ends the process on any error; a host keeps its own handler installed, and so
        does this one (the plug-in's JUCE restores the default when its module is unloaded
        after the scan). */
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

    /** Sends this process's stderr to a file while alive, so the plug-in's diagnostics can be read. */
    class CapturedStderr
    {
    public:
        CapturedStderr()
        {
            std::fflush (stderr);
            saved = ::dup (STDERR_FILENO);
            auto* f = std::fopen (file.getFile().getFullPathName().toRawUTF8(), "w");
            ::dup2 (::fileno (f), STDERR_FILENO);
            std::fclose (f);
        }

        ~CapturedStderr()
        {
            std::fflush (stderr);
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
            std::fputs (text().toRawUTF8(), stderr);
        }

        juce::String text() const
        {
            std::fflush (stderr);
            return file.getFile().loadFileAsString();
        }

    private:
        juce::TemporaryFile file;
        int saved = -1;
    };

    int occurrences (const juce::String& text, const juce::String& what)
    {
        int count = 0;

        for (int i = text.indexOf (what); i >= 0; i = text.indexOf (i + 1, what))
            ++count;

        return count;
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

    class HostedEditor : public testing::Test
    {
    protected:
        void open (const juce::File& bundle)
        {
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
            editorCreatedAt = juce::Time::getMillisecondCounter();
            editor.reset (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            window = std::make_unique<EditorWindow> (editor.get());
        }

        void TearDown() override
        {
            window.reset();
            editor.reset();

            if (plugin != nullptr)
                plugin->releaseResources();

            plugin.reset();
            pump (100);
        }

        /** Screenshot of the whole display, also kept as a test artefact under the given name. */
        juce::Image screenshot (const juce::String& name)
        {
            auto folder = fromEnvironment ("VELMORA_ARTEFACTS");
            if (folder == juce::File())
                folder = juce::File::getSpecialLocation (juce::File::tempDirectory);

            folder.createDirectory();
            const auto file = folder.getChildFile (name + ".png");
            file.deleteFile();

            juce::ChildProcess import;
            if (! import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
                return {};

            import.waitForProcessToFinish (20000);
            return juce::ImageFileFormat::loadFrom (file);
        }

        /** Mean brightness (0..1) of a small square at the middle of the editor, on the screen. */
        float brightnessAtEditorCentre (const juce::Image& shot)
        {
            const auto centre = editor->getScreenBounds().getCentre();
            float sum = 0.0f;
            int n = 0;

            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx, ++n)
                    sum += shot.getPixelAt (centre.x + dx, centre.y + dy).getPerceivedBrightness();

            return sum / (float) n;
        }

        /** Takes screenshots until the middle of the editor is at least as bright as `brightness`
            (or, with `darker`, at most), for up to `limitMs`; the last one is kept as an artefact. */
        bool waitForBrightness (const juce::String& name, float brightness, bool darker, int limitMs)
        {
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

            for (;;)
            {
                const auto shot = screenshot (name);

                if (shot.isValid())
                {
                    const auto centre = brightnessAtEditorCentre (shot);

                    if (darker ? centre <= brightness : centre >= brightness)
                        return true;
                }

                if (juce::Time::getMillisecondCounter() > until)
                    return false;

                pump (200);
            }
        }

        /** A click of the pointer's first button at a point of the editor, as a user makes it. */
        bool clickInEditor (juce::Point<int> point)
        {
            const auto onScreen = editor->localPointToGlobal (point);
            juce::ChildProcess xdotool;

            if (! xdotool.start (juce::StringArray { fromEnvironment ("VELMORA_XDOTOOL").getFullPathName(), "mousemove", "--sync",
                                                     juce::String (onScreen.x), juce::String (onScreen.y), "click", "1" }))
                return false;

            return xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
        }

        juce::AudioPluginFormatManager formats;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<EditorWindow> window;
        juce::uint32 editorCreatedAt = 0;
    };

    constexpr auto bootGuardLine = "[Velmora] boot guard: ";
}

TEST_F (HostedEditor, BootsInTheRealWebView)
{
    if (std::getenv ("VELMORA_RUNTIME_ONLY_DESKTOP") != nullptr)
    {
        // The preloaded stand-in for a desktop without -dev packages is in force.
        EXPECT_EQ (::dlopen ("libgtk-3.so", RTLD_NOW | RTLD_LOCAL), nullptr);
        auto* versioned = ::dlopen ("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (versioned, nullptr);
        ::dlclose (versioned);
    }

    CapturedStderr log;
    open (fromEnvironment ("VELMORA_VST3"));
    ASSERT_NE (editor, nullptr);

    // The guard would speak after 6 s; a page that started keeps it quiet.
    pump (8000);
    EXPECT_EQ (occurrences (log.text(), bootGuardLine), 0) << log.text();
    EXPECT_EQ (occurrences (log.text(), "[Velmora] page load failed"), 0) << log.text();

    const auto shot = screenshot ("editor-booted");
    ASSERT_TRUE (shot.isValid()) << "no screenshot";

    // The page's ivory plate, not the overlay's ink, fills the middle of the window.
    EXPECT_GT (brightnessAtEditorCentre (shot), 0.6f);
}

TEST_F (HostedEditor, StalledPageShowsTheOverlayOnce)
{
    CapturedStderr log;
    open (fromEnvironment ("VELMORA_VST3_STALLED"));
    ASSERT_NE (editor, nullptr);
    const auto start = editorCreatedAt;

    while (occurrences (log.text(), bootGuardLine) == 0 && juce::Time::getMillisecondCounter() - start < 12000)
        pump (50);

    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
    ASSERT_EQ (occurrences (log.text(), bootGuardLine), 1) << log.text();
    // Twelve ticks of 500 ms from the editor's construction; never early, late only by as much
    // as a loaded machine delays the host's message loop.
    EXPECT_GE (elapsed, 5900);
    EXPECT_LE (elapsed, 9000);
    EXPECT_TRUE (log.text().contains (juce::String (bootGuardLine) + "The control panel did not answer within 6 seconds.\n"))
        << log.text();
    EXPECT_TRUE (log.text().contains ("install it (package libwebkit2gtk-4.1-0)")) << "names what this desktop misses";

    // Once only: the guard has stopped counting.
    pump (3000);
    EXPECT_EQ (occurrences (log.text(), bootGuardLine), 1) << log.text();

    const auto shot = screenshot ("editor-stalled-page");
    ASSERT_TRUE (shot.isValid()) << "no screenshot";

    // The overlay's ink, not a page, fills the middle of the window.
    EXPECT_LT (brightnessAtEditorCentre (shot), 0.25f);
}

TEST_F (HostedEditor, WindowKeepsItsLimitsAndRatio)
{
    open (fromEnvironment ("VELMORA_VST3"));
    ASSERT_NE (editor, nullptr);
    pump (500);

    EXPECT_EQ (editor->getWidth(), 440);
    EXPECT_EQ (editor->getHeight(), 760);

    const std::pair<int, int> requests[] { { 2000, 2000 }, { 100, 100 }, { 600, 600 }, { 880, 1360 }, { 330, 510 }, { 500, 1200 } };

    for (const auto& [w, h] : requests)
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        editor->setSize (w, h);
        pump (300);

        const auto width = editor->getWidth(), height = editor->getHeight();
        EXPECT_GE (width, 330);
        EXPECT_LE (width, 880);
        EXPECT_GE (height, 510);
        EXPECT_LE (height, 1360);
        EXPECT_NEAR ((double) width / (double) height, 440.0 / 760.0, 2.0 / height);
    }
}

TEST_F (HostedEditor, ReloadAndALateStartBringThePageBack)
{
    // The page's first load never starts; after "Reload interface" it starts 8 s late, once the
    // guard has given up on it again. Each time the page must come back over the overlay.
    CapturedStderr log;
    open (fromEnvironment ("VELMORA_VST3_LATE"));
    ASSERT_NE (editor, nullptr);

    const auto waitForGuardLines = [&] (int count)
    {
        const auto start = juce::Time::getMillisecondCounter();

        while (occurrences (log.text(), bootGuardLine) < count && juce::Time::getMillisecondCounter() - start < 12000)
            pump (50);

        return occurrences (log.text(), bootGuardLine) == count;
    };

    ASSERT_TRUE (waitForGuardLines (1)) << log.text();
    EXPECT_TRUE (waitForBrightness ("editor-late-page-failed", 0.25f, true, 3000)) << "no overlay after the first failure";

    // The overlay's button, 44 pixels below the middle of the window.
    ASSERT_TRUE (clickInEditor ({ editor->getWidth() / 2, editor->getHeight() / 2 + 44 + 16 })) << "xdotool failed";
    EXPECT_TRUE (waitForBrightness ("editor-late-page-reloaded", 0.6f, false, 3000)) << "the page did not come back after the reload";
    EXPECT_EQ (occurrences (log.text(), bootGuardLine), 1) << log.text();

    // The reloaded page does not answer within 6 s either: the overlay again...
    ASSERT_TRUE (waitForGuardLines (2)) << log.text();
    EXPECT_TRUE (waitForBrightness ("editor-late-page-failed-again", 0.25f, true, 3000)) << "no overlay after the second failure";

    // ... until its late "velmoraInit" brings the page back.
    EXPECT_TRUE (waitForBrightness ("editor-late-page-started", 0.6f, false, 8000)) << "the page did not come back when it started";
    pump (1500);
    EXPECT_EQ (occurrences (log.text(), bootGuardLine), 2) << log.text();
    EXPECT_EQ (occurrences (log.text(), "[Velmora] page load failed"), 0) << log.text();
    EXPECT_TRUE (waitForBrightness ("editor-late-page-running", 0.6f, false, 0)) << "the overlay came back while the page runs";
}
