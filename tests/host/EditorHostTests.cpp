// Opens the plug-in's editor for real, as a host does: the built Velmora.vst3 loaded through
// JUCE's VST3 hosting, its window on an X display (the CTest entry starts Xvfb), the page in
// the real WebKitGTK web view. What the plug-in writes to stderr and what the screen shows are
// the only ways in, as for any host.
#include "HostedEditorSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

using namespace hostsupport;

namespace
{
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

    class HostedEditor : public testing::Test
    {
    protected:
        void open (const juce::File& bundle)
        {
            juce::String error;
            plugin = loadPlugin (formats, bundle, error);
            ASSERT_NE (plugin, nullptr) << error;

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
            return screenshotOfDisplay (folder.getChildFile (name + ".png"));
        }

        /** Mean brightness (0..1) of a small square at the middle of the editor, on the screen. */
        float brightnessAtEditorCentre (const juce::Image& shot)
        {
            return brightnessAround (shot, editor->getScreenBounds().getCentre());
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
