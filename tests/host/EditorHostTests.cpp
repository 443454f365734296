// Opens the plug-in's editor for real, as a host does: the built Velmora.vst3 loaded through
// JUCE's VST3 hosting, its window on an X display (the CTest entry starts Xvfb), the page in
// the real WebKitGTK web view. What the plug-in writes to stderr and what the screen shows are
// the only ways in, as for any host.
#include "HostedEditorSupport.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <optional>
#include <unistd.h>

using namespace hostsupport;
using testsupport::pumpUntil;

namespace
{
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
            closeEditor();

            if (plugin != nullptr)
                expectNoThreadLeftIn (destroyInstance (plugin));
        }

        void closeEditor()
        {
            window.reset();
            editor.reset();
        }

        /** Screenshot of the whole display, also kept as a test artefact under the given name. */
        juce::Image screenshot (const juce::String& name)
        {
            return screenshotAsArtefact (name);
        }

        /** Mean brightness (0..1) of a small square at the middle of the editor, on the screen. */
        float brightnessAtEditorCentre (const juce::Image& shot)
        {
            return brightnessAround (shot, editor->getScreenBounds().getCentre());
        }

        /** Takes screenshots until the middle of the editor is at least as bright as `brightness`
            (or, with `darker`, at most), for up to `limitMs`; the last one is kept as an artefact. */
        bool waitForBrightness (const juce::String& name, float brightness, bool darker, int limitMs)
        {
            return waitForBrightnessAt (name, editor->getLocalBounds().getCentre(), brightness, darker, limitMs);
        }

        /** The same around a point of the page (the editor's own coordinates). */
        bool waitForBrightnessAt (const juce::String& name, juce::Point<int> pagePoint, float brightness, bool darker, int limitMs)
        {
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

            for (;;)
            {
                const auto shot = screenshot (name);

                if (shot.isValid())
                {
                    const auto seen = brightnessAround (shot, onScreen (pagePoint));

                    if (darker ? seen <= brightness : seen >= brightness)
                        return true;
                }

                if (juce::Time::getMillisecondCounter() > until)
                    return false;

                pump (200);
            }
        }

        /** A point of the page (the editor's own coordinates) on the display. */
        juce::Point<int> onScreen (juce::Point<int> pagePoint) const
        {
            return editor->getScreenPosition() + pagePoint;
        }

        /** Runs xdotool with these commands, pumping the message loop meanwhile. */
        bool xdotool (const juce::StringArray& commands)
        {
            juce::StringArray args { "xdotool" };
            args.addArray (commands);

            juce::ChildProcess process;
            if (! process.start (args))
                return false;

            const auto start = juce::Time::getMillisecondCounter();
            while (process.isRunning() && juce::Time::getMillisecondCounter() - start < 60000)
                pump (20);

            return ! process.isRunning() && process.getExitCode() == 0;
        }

        /** A click of the pointer's first button at a point of the page, as a user makes it. */
        bool clickOnPage (juce::Point<int> at)
        {
            const auto p = onScreen (at);
            return xdotool ({ "mousemove", juce::String (p.x), juce::String (p.y), "sleep", "0.3", "click", "1" });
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

    // The page's ivory plate, not the overlay's ink, shows beside the big knob.
    ASSERT_TRUE (waitForBrightnessAt ("editor-booted", besideHero, 0.6f, false, pageStartMs)) << "the page never showed";

    // Past the guard's 6 s the page still shows: a guard that spoke over a page that had
    // started would cover it for good. A loaded machine may start the page later than the
    // guard waits, which the guard is there to say, once; then the page takes the window back.
    while (juce::Time::getMillisecondCounter() - editorCreatedAt < 9000)
        pump (50);

    EXPECT_TRUE (waitForBrightnessAt ("editor-still-shown", besideHero, 0.6f, false, pageStartMs)) << "the guard covered the page\n"
                                                                                                    << log.text();
    EXPECT_LE (occurrences (log.text(), bootGuardLine), 1) << log.text();
    EXPECT_EQ (occurrences (log.text(), "[Velmora] page load failed"), 0) << log.text();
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
    // Twelve ticks of 500 ms from the editor's construction: never early. Late by as much as a
    // loaded machine delays the host's message loop, so the count itself is held by the guard's
    // own tests, tick by tick.
    EXPECT_GE (elapsed, 5900);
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

TEST_F (HostedEditor, LeavesNoThreadBehindWhenItsModuleUnloads)
{
    const auto bundle = fromEnvironment ("VELMORA_VST3");
    open (bundle);
    ASSERT_NE (editor, nullptr);

    // The page has started and the web view's engine has got going in this process.
    ASSERT_TRUE (waitForBrightnessAt ("editor-before-unload", besideHero, 0.6f, false, pageStartMs)) << "the page never showed";
    closeEditor();

    const auto unloadedCode = destroyInstance (plugin);

    // Otherwise nothing here could show a thread that the module left behind.
    ASSERT_TRUE (includesModuleOf (unloadedCode, bundle)) << "the module was not unloaded";
    expectNoThreadLeftIn (unloadedCode);
}

//==============================================================================
namespace
{
    /** What the host sees of one parameter: the plug-in's change gestures and its values. */
    class ParameterWatch : private juce::AudioProcessorParameter::Listener
    {
    public:
        explicit ParameterWatch (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
        ~ParameterWatch() override { parameter.removeListener (this); }

        int begins() const   { return gestureBegins.load(); }
        int ends() const     { return gestureEnds.load(); }
        int changes() const  { return valueChanges.load(); }
        float value() const  { return parameter.getValue(); }

        void clear()
        {
            gestureBegins = 0;
            gestureEnds = 0;
            valueChanges = 0;
        }

    private:
        void parameterValueChanged (int, float) override { ++valueChanges; }
        void parameterGestureChanged (int, bool starting) override { ++(starting ? gestureBegins : gestureEnds); }

        juce::AudioProcessorParameter& parameter;
        std::atomic<int> gestureBegins { 0 }, gestureEnds { 0 }, valueChanges { 0 };
    };

    /*  The power button at the right end of the page's bar, in page pixels at the window's
        default size. */
    const juce::Point<int> powerButton { 408, 29 };

    class HostedEditorControls : public HostedEditor
    {
    protected:
        juce::AudioProcessorParameter& parameter (int index) { return *plugin->getParameters()[index]; }

        /** Presses the left button at a page point, moves it by dy pixels in steps, releases it. */
        bool dragOnPage (juce::Point<int> from, int dy)
        {
            const auto p = onScreen (from);
            juce::StringArray commands { "mousemove", juce::String (p.x), juce::String (p.y), "sleep", "0.3",
                                         "mousedown", "1", "sleep", "0.1" };

            for (int step = 1; step <= 10; ++step)
                commands.addArray ({ "mousemove", juce::String (p.x), juce::String (p.y + dy * step / 10), "sleep", "0.03" });

            commands.addArray ({ "sleep", "0.1", "mouseup", "1", "sleep", "0.2",
                                 // Away from the controls, so nothing stays hovered.
                                 "mousemove", juce::String (onScreen ({ 10, 700 }).x), juce::String (onScreen ({ 10, 700 }).y) });
            return xdotool (commands);
        }

        /** Whether the big knob's tick shows lit (coral) on the screen, rather than ivory. */
        std::optional<bool> tickLit (const juce::Image& shot, int index)
        {
            return heroTickLitAt (shot, onScreen (heroTick (index)));
        }

        /** Takes screenshots until the tick shows the wanted state. */
        bool waitForTick (int index, bool lit, const juce::String& artefact, int milliseconds = pageStartMs)
        {
            return pumpUntil ([&]
            {
                return tickLit (screenshot (artefact), index) == std::optional<bool> (lit);
            }, milliseconds);
        }

        void openAndWaitForThePage()
        {
            open (fromEnvironment ("VELMORA_VST3"));
            ASSERT_NE (editor, nullptr);

            // The knob starts at 0 until the page has heard from its relay, then shows the
            // parameter's value: its first ticks turn coral once the page runs and is bound.
            ASSERT_TRUE (waitForTick (5, true, "editor-controls-start")) << "the page's big knob never showed its value";
        }
    };

    constexpr int velmoraIndex = 0, bypassIndex = 11;
}

TEST_F (HostedEditorControls, PageGesturesMoveTheHostParameters)
{
    openAndWaitForThePage();
    ASSERT_EQ (parameter (velmoraIndex).getName (100), "Velmora");
    ASSERT_EQ (parameter (bypassIndex).getName (100), "Bypass");

    // From the middle of the knob's travel (the instance starts on its first preset's value).
    parameter (velmoraIndex).setValueNotifyingHost (0.5f);
    ASSERT_TRUE (waitForTick (32, false, "editor-controls-middle"));
    ParameterWatch velmora (parameter (velmoraIndex));

    // 100 pixels up on the big knob: 100 x 0.006 x 0.6 = 0.36 more.
    ASSERT_TRUE (dragOnPage (heroCentre.roundToInt(), -100)) << "xdotool failed";
    EXPECT_TRUE (pumpUntil ([&] { return velmora.ends() > 0; })) << "the drag's gesture never ended";
    EXPECT_NEAR (velmora.value(), 0.86f, 1e-4f);
    EXPECT_EQ (velmora.begins(), 1);
    EXPECT_EQ (velmora.ends(), 1);
    EXPECT_GT (velmora.changes(), 0);

    ASSERT_TRUE (waitForTick (50, true, "editor-controls-dragged")) << "the knob did not follow its own drag";
    EXPECT_EQ (tickLit (screenshot ("editor-controls-dragged"), 53), std::optional<bool> (false));

    // The power button: on while not bypassed; a click bypasses, as one whole gesture.
    ParameterWatch bypass (parameter (bypassIndex));
    EXPECT_LT (bypass.value(), 0.5f);
    ASSERT_TRUE (clickOnPage (powerButton)) << "xdotool failed";
    EXPECT_TRUE (pumpUntil ([&] { return bypass.value() > 0.5f; })) << "the host never saw the bypass";
    EXPECT_TRUE (pumpUntil ([&] { return bypass.ends() > 0; }));
    EXPECT_EQ (bypass.begins(), 1);
    EXPECT_EQ (bypass.ends(), 1);
}

TEST_F (HostedEditorControls, HostChangesMoveThePageControls)
{
    openAndWaitForThePage();
    ParameterWatch velmora (parameter (velmoraIndex));

    // Host automation to 0: every tick goes out; to 1: the last ones light up.
    parameter (velmoraIndex).setValueNotifyingHost (0.0f);
    EXPECT_TRUE (waitForTick (5, false, "editor-controls-host-0")) << "the page did not follow the host to 0";

    parameter (velmoraIndex).setValueNotifyingHost (1.0f);
    EXPECT_TRUE (waitForTick (58, true, "editor-controls-host-1")) << "the page did not follow the host to 1";

    // From the host's 0.2, a drag of 100 pixels up gives 0.56: the page started from the value
    // the host set, not from its own last one.
    parameter (velmoraIndex).setValueNotifyingHost (0.2f);
    ASSERT_TRUE (waitForTick (20, false, "editor-controls-host-0.2"));
    velmora.clear();
    ASSERT_TRUE (dragOnPage (heroCentre.roundToInt(), -100)) << "xdotool failed";
    EXPECT_TRUE (pumpUntil ([&] { return velmora.ends() > 0; })) << "the drag's gesture never ended";
    EXPECT_NEAR (velmora.value(), 0.56f, 1e-4f);

    const auto shot = screenshot ("editor-controls");
    EXPECT_EQ (tickLit (shot, 32), std::optional<bool> (true));
    EXPECT_EQ (tickLit (shot, 35), std::optional<bool> (false));
}

//==============================================================================
namespace
{
    /*  More of the page's geometry at the default size, in page pixels: the logo at the left
        of the bar, the preset capsule in its middle and the second item ("Pad") of the preset
        list under it; on the service page, the Engine tab's latency row with its "Short"
        button; the filter graph's frame (340 x 104 at 50, 613), whose frequency axis runs
        logarithmically from 20 Hz to 20 kHz. */
    const juce::Point<int> logo { 31, 29 };
    const juce::Point<int> presetCapsule { 221, 29 };
    const juce::Point<int> padInPresetList { 220, 147 };
    const juce::Point<int> shortLatencyButton { 380, 180 };

    /*  Where a panel that opens shows its dark ground over the ivory plate: the preset list to
        the right of its names, the service page beside the big knob. A click meant for a panel
        waits until the panel is on the screen: the page draws it when its own turn comes. */
    const juce::Point<int> besidePresetNames { 330, 160 };
    constexpr float panelGround = 0.3f;
    const juce::Rectangle<int> filterFrame { 50, 613, 340, 104 };

    int frameColumnOf (double hertz)
    {
        return filterFrame.getX() + juce::roundToInt (std::log (hertz / 20.0) / std::log (1000.0) * filterFrame.getWidth());
    }

    class HostedEditorPanels : public HostedEditorControls
    {
    protected:
        void TearDown() override
        {
            audio.reset();
            HostedEditorControls::TearDown();
        }

        /** How many pixels of the filter frame, in the columns around x, are darker than in the
            reference shot: the height of the spectrum trace drawn there. */
        int darkenedPixels (const juce::Image& shot, const juce::Image& reference, int x)
        {
            int most = 0;

            for (int column = x - 3; column <= x + 3; ++column)
            {
                int count = 0;

                for (int y = filterFrame.getY() + 2; y < filterFrame.getBottom() - 2; ++y)
                {
                    const auto p = onScreen ({ column, y });
                    if (shot.getPixelAt (p.x, p.y).getPerceivedBrightness()
                          < reference.getPixelAt (p.x, p.y).getPerceivedBrightness() - 0.04f)
                        ++count;
                }

                most = juce::jmax (most, count);
            }

            return most;
        }

        /** The plug-in's own saved state as text: the host keeps it base64-encoded in its XML. */
        juce::String pluginStateText()
        {
            juce::MemoryBlock hostState;
            plugin->getStateInformation (hostState);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

            juce::MemoryBlock component;
            if (xml == nullptr || ! component.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})))
                return {};

            // The plug-in frames its XML with a tag and a length; the text starts at its first '<'.
            const auto* bytes = static_cast<const char*> (component.getData());
            const auto* end = bytes + component.getSize();
            const auto* start = std::find (bytes, end, '<');
            return juce::String::fromUTF8 (start, (int) (end - start));
        }

        std::unique_ptr<SineHost> audio;
    };

    constexpr int pulsationIndex = 2, latenceIndex = 8, departIndex = 10;
}

TEST_F (HostedEditorPanels, SpectrumFollowsTheSoundInTheRealEditor)
{
    openAndWaitForThePage();

    // Full level from the first second and no swell, so the wet signal is steady.
    parameter (departIndex).setValueNotifyingHost (1.0f);
    parameter (pulsationIndex).setValueNotifyingHost (0.0f);
    pump (500);
    const auto silent = screenshot ("editor-spectrum-silent");
    ASSERT_TRUE (silent.isValid()) << "no screenshot";

    const auto low = frameColumnOf (200.0), high = frameColumnOf (4000.0);
    audio = std::make_unique<SineHost> (*plugin);

    audio->play (200.0);
    juce::Image at200;
    EXPECT_TRUE (pumpUntil ([&]
    {
        at200 = screenshot ("editor-spectrum-200hz");
        return darkenedPixels (at200, silent, low) > 40;
    }, pageStartMs)) << "no trace rose at 200 Hz: " << darkenedPixels (at200, silent, low);

    audio->play (4000.0);
    juce::Image at4k;
    EXPECT_TRUE (pumpUntil ([&]
    {
        at4k = screenshot ("editor-spectrum-4khz");
        return darkenedPixels (at4k, silent, high) > 40;
    }, pageStartMs)) << "no trace rose at 4 kHz: " << darkenedPixels (at4k, silent, high);

    // The trace moved with the sound: at 4 kHz it stands higher than it did while 200 Hz played.
    EXPECT_GT (darkenedPixels (at4k, silent, high), darkenedPixels (at200, silent, high) + 20);
    audio->stop();
}

TEST_F (HostedEditorPanels, PresetChosenOnThePageReachesTheHost)
{
    openAndWaitForThePage();

    // The instance starts on "Init": 0.7 on the big knob, its swell at half.
    EXPECT_NEAR (parameter (velmoraIndex).getValue(), 0.7f, 1e-4f);
    ParameterWatch velmora (parameter (velmoraIndex));
    ParameterWatch pulsation (parameter (pulsationIndex));

    ASSERT_TRUE (clickOnPage (presetCapsule)) << "xdotool failed";
    ASSERT_TRUE (waitForBrightnessAt ("editor-preset-list", besidePresetNames, panelGround, true, panelOpenMs))
        << "the preset list did not open";
    ASSERT_TRUE (clickOnPage (padInPresetList)) << "xdotool failed";

    // "Pad": the big knob at the top of its travel, no swell; one gesture each.
    EXPECT_TRUE (pumpUntil ([&] { return velmora.ends() > 0 && pulsation.ends() > 0; })) << "the preset never reached the host";
    EXPECT_NEAR (velmora.value(), 1.0f, 1e-4f);
    EXPECT_NEAR (pulsation.value(), 0.0f, 1e-4f);
    EXPECT_EQ (velmora.begins(), 1);
    EXPECT_EQ (pulsation.begins(), 1);

    // The preset's name travels with the host's saved state; the page names it after applying it.
    EXPECT_TRUE (pumpUntil ([&] { return pluginStateText().contains ("presetName=\"Pad\""); })) << pluginStateText();

    EXPECT_TRUE (waitForTick (58, true, "editor-preset-pad")) << "the page did not show the preset's value";
}

TEST_F (HostedEditorPanels, LatencyModeFromTheServicePage)
{
    openAndWaitForThePage();
    ParameterWatch latence (parameter (latenceIndex));
    EXPECT_LT (latence.value(), 0.5f);
    EXPECT_EQ (plugin->getLatencySamples(), 14336);

    ASSERT_TRUE (clickOnPage (logo)) << "xdotool failed";
    ASSERT_TRUE (waitForBrightnessAt ("editor-service-page", besideHero, panelGround, true, panelOpenMs))
        << "the service page did not open";
    ASSERT_TRUE (clickOnPage (shortLatencyButton)) << "xdotool failed";

    EXPECT_TRUE (pumpUntil ([&] { return latence.ends() > 0; })) << "the host never saw the latency mode";
    EXPECT_GT (latence.value(), 0.5f);
    EXPECT_EQ (latence.begins(), 1);
    EXPECT_EQ (latence.ends(), 1);

    // The plug-in rebuilds its engine for the short mode and tells the host its new latency.
    EXPECT_TRUE (pumpUntil ([&] { return plugin->getLatencySamples() == 8192; })) << plugin->getLatencySamples();
    screenshot ("editor-service-page-short");
}

TEST_F (HostedEditor, ReloadAndALateStartBringThePageBack)
{
    // The page's first load never starts; after "Reload interface" it starts 14 s late, well
    // after the guard has given up on it again. Each time the page must come back over the
    // overlay.
    CapturedStderr log;
    open (fromEnvironment ("VELMORA_VST3_LATE"));
    ASSERT_NE (editor, nullptr);

    const auto waitForGuardLines = [&] (int count)
    {
        pumpUntil ([&] { return occurrences (log.text(), bootGuardLine) >= count; });
        return occurrences (log.text(), bootGuardLine) == count;
    };

    ASSERT_TRUE (waitForGuardLines (1)) << log.text();
    EXPECT_TRUE (waitForBrightness ("editor-late-page-failed", 0.25f, true, panelOpenMs)) << "no overlay after the first failure";

    // The overlay's button, 44 pixels below the middle of the window.
    ASSERT_TRUE (clickOnPage ({ editor->getWidth() / 2, editor->getHeight() / 2 + 44 + 16 })) << "xdotool failed";
    // Back before the guard gives up on the reloaded page.
    EXPECT_TRUE (waitForBrightness ("editor-late-page-reloaded", 0.6f, false, panelOpenMs)) << "the page did not come back after the reload";
    EXPECT_EQ (occurrences (log.text(), bootGuardLine), 1) << log.text();

    // The reloaded page does not answer within 6 s either: the overlay again...
    ASSERT_TRUE (waitForGuardLines (2)) << log.text();
    EXPECT_TRUE (waitForBrightness ("editor-late-page-failed-again", 0.25f, true, panelOpenMs)) << "no overlay after the second failure";

    // ... until its late "velmoraInit" brings the page back.
    EXPECT_TRUE (waitForBrightness ("editor-late-page-started", 0.6f, false, pageStartMs)) << "the page did not come back when it started";
    pump (1500);
    EXPECT_EQ (occurrences (log.text(), bootGuardLine), 2) << log.text();
    EXPECT_EQ (occurrences (log.text(), "[Velmora] page load failed"), 0) << log.text();
    EXPECT_TRUE (waitForBrightness ("editor-late-page-running", 0.6f, false, 0)) << "the overlay came back while the page runs";
}

//==============================================================================
namespace
{
    /*  Where the keyboard's focus shows, at the default size in page pixels. The save dialog: the
        disk button in the bar; the dialog's ground right of its buttons; its name field
        (84..356 x 253..282) and, on one row under the hint, Cancel (238..298 x 313..337) and
        Save (306..356) for a factory preset such as "Init". The Pulsation knob: its dial's
        centre, and its value text under its name. A focus mark is drawn in the page's coral
        within 4 pixels of its control, a dial's as a ring between the cap and the track. */
    const juce::Point<int> diskButton { 76, 29 };
    const juce::Point<int> dialogGround { 366, 330 };
    const juce::Rectangle<int> aboveNameField { 80, 244, 280, 8 };
    const juce::Rectangle<int> aroundCancel { 226, 298, 76, 52 };
    const juce::Rectangle<int> aroundSave { 302, 298, 72, 52 };
    const juce::Point<int> pulsationDial { 90, 507 };
    const juce::Point<int> pulsationValue { 90, 572 };
    const juce::Rectangle<int> aroundPulsationValue { 52, 560, 76, 24 };

    class HostedEditorFocus : public HostedEditorControls
    {
    protected:
        /** Whether a pixel shows the page's coral (or the value field's coral ink), not ink, ivory
            or a grey of the dimming layer. */
        static bool coral (juce::Colour c)
        {
            const auto r = c.getFloatRed();
            return r > 0.6f && c.getFloatGreen() < 0.55f * r && c.getFloatBlue() < 0.55f * r;
        }

        /** How many pixels of this area of the page show coral. */
        int coralIn (const juce::Image& shot, juce::Rectangle<int> area)
        {
            int count = 0;

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto p = onScreen ({ x, y });
                    if (coral (shot.getPixelAt (p.x, p.y)))
                        ++count;
                }

            return count;
        }

        /** How many pixels of the ring from radius `inner` to `outer` around a page point show coral. */
        int coralInRing (const juce::Image& shot, juce::Point<int> centre, int inner, int outer)
        {
            int count = 0;

            for (int dy = -outer; dy <= outer; ++dy)
                for (int dx = -outer; dx <= outer; ++dx)
                {
                    const auto d = std::hypot ((double) dx, (double) dy);
                    const auto p = onScreen (centre + juce::Point<int> (dx, dy));

                    if (d >= inner && d <= outer && coral (shot.getPixelAt (p.x, p.y)))
                        ++count;
                }

            return count;
        }

        /** Takes screenshots until one satisfies the condition, as long as a panel may take to show. */
        bool waitForScreen (const juce::String& artefact, std::function<bool (const juce::Image&)> condition)
        {
            return pumpUntil ([&]
            {
                const auto shot = screenshot (artefact);
                return shot.isValid() && condition (shot);
            }, panelOpenMs);
        }

        /** Key presses as the user makes them, to the window under the pointer. */
        bool keys (const juce::StringArray& names)
        {
            juce::StringArray commands { "key", "--delay", "100" };
            commands.addArray (names);
            return xdotool (commands);
        }

        bool typeText (const juce::String& text)
        {
            return xdotool ({ "type", "--delay", "100", text });
        }
    };

    // A mark shows around a control when this many of the pixels around it turn coral; the
    // others then show fewer than `noMark`.
    constexpr int markShown = 60, noMark = 10;
}

TEST_F (HostedEditorFocus, TabShowsAMarkOnTheSaveDialogsButtons)
{
    openAndWaitForThePage();

    ASSERT_TRUE (clickOnPage (diskButton)) << "xdotool failed";
    ASSERT_TRUE (waitForBrightnessAt ("editor-focus-dialog", dialogGround, panelGround, true, panelOpenMs))
        << "the save dialog did not open";

    // The dialog opens with the keyboard in its name field.
    EXPECT_TRUE (waitForScreen ("editor-focus-dialog-field", [&] (const juce::Image& shot)
    {
        return coralIn (shot, aboveNameField) > markShown && coralIn (shot, aroundCancel) < noMark;
    })) << "the name field shows no focus mark";

    // Tab goes on to Cancel, then to Save (no Rename for a factory preset); the page moves the
    // focus itself, and the button it reaches shows it.
    ASSERT_TRUE (keys ({ "Tab" })) << "xdotool failed";
    EXPECT_TRUE (waitForScreen ("editor-focus-dialog-cancel", [&] (const juce::Image& shot)
    {
        return coralIn (shot, aroundCancel) > markShown && coralIn (shot, aroundSave) < noMark
            && coralIn (shot, aboveNameField) < noMark;
    })) << "Cancel shows no focus mark when Tab reaches it";

    ASSERT_TRUE (keys ({ "Tab" })) << "xdotool failed";
    EXPECT_TRUE (waitForScreen ("editor-focus-dialog-save", [&] (const juce::Image& shot)
    {
        return coralIn (shot, aroundSave) > markShown && coralIn (shot, aroundCancel) < noMark;
    })) << "Save shows no focus mark when Tab reaches it";
}

TEST_F (HostedEditorFocus, AValueEntryGivesTheKeyboardBackToTheDialOnlyFromTheKeyboard)
{
    openAndWaitForThePage();
    ParameterWatch pulsation (parameter (pulsationIndex));

    const auto openValueField = [&] (const juce::String& artefact)
    {
        return clickOnPage (pulsationValue)
            && waitForScreen (artefact, [&] (const juce::Image& shot) { return coralIn (shot, aroundPulsationValue) > markShown; });
    };

    // Enter: the typed value reaches the host, and the dial has the keyboard, with its ring.
    ASSERT_TRUE (openValueField ("editor-focus-value-field")) << "the value field did not open";
    ASSERT_TRUE (typeText ("33") && keys ({ "Return" })) << "xdotool failed";
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (pulsation.value() - 0.33f) < 1e-4f; })) << pulsation.value();
    EXPECT_TRUE (waitForScreen ("editor-focus-dial-ring", [&] (const juce::Image& shot)
    {
        return coralInRing (shot, pulsationDial, 31, 37) > markShown;
    })) << "the dial shows no focus mark after Enter";

    ASSERT_TRUE (keys ({ "Up" })) << "xdotool failed";
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (pulsation.value() - 0.35f) < 1e-4f; })) << pulsation.value();

    // A click on the plate commits the entry and leaves the knob alone: Home goes nowhere.
    ASSERT_TRUE (openValueField ("editor-focus-value-field-again")) << "the value field did not open";
    ASSERT_TRUE (typeText ("40")) << "xdotool failed";
    ASSERT_TRUE (clickOnPage (besideHero)) << "xdotool failed";
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (pulsation.value() - 0.4f) < 1e-4f; })) << pulsation.value();

    ParameterWatch bypass (parameter (bypassIndex));
    ASSERT_TRUE (keys ({ "Home" })) << "xdotool failed";
    // The page takes its input in order: once the click after Home has reached the host, so has Home.
    ASSERT_TRUE (clickOnPage (powerButton)) << "xdotool failed";
    ASSERT_TRUE (pumpUntil ([&] { return bypass.ends() > 0; })) << "the click after Home never reached the host";
    EXPECT_NEAR (pulsation.value(), 0.4f, 1e-4f);
}

//==============================================================================
namespace
{
    /** What the measuring module of the page reports: the JSON after "measured " in the text of
        the page's error event, as the plug-in writes it out. */
    juce::var pageMeasurements (const juce::String& log)
    {
        const juce::String marker ("(measured ");
        const auto start = log.indexOf (marker);

        if (start < 0)
            return {};

        const auto end = log.indexOf (start, ")\n");
        return juce::JSON::parse (log.substring (start + marker.length(), end < 0 ? log.length() : end));
    }

    double measured (const juce::var& m, const char* box, const char* edge)
    {
        return m.getProperty (box, {}).getProperty (edge, {});
    }

    /** The family fontconfig gives for "monospace" in this process's font configuration. */
    juce::String desktopMonospace()
    {
        juce::ChildProcess fcMatch;
        if (! fcMatch.start (juce::StringArray { "fc-match", "-f", "%{family}", "monospace" }))
            return {};

        return fcMatch.readAllProcessOutput().trim();
    }
}

TEST_F (HostedEditor, ValuesKeepTheShippedFaceAndTheRackItsPlaces)
{
    // The desktop's monospace font is the one this run asks for, so the case means something.
    const juce::String family (std::getenv ("VELMORA_DESKTOP_MONOSPACE"));
    if (family.isNotEmpty())
        ASSERT_TRUE (desktopMonospace().upToFirstOccurrenceOf (",", false, false) == family)
            << "monospace is " << desktopMonospace() << ", not " << family << " (scripts/setup installs it)";

    CapturedStderr log;
    open (fromEnvironment ("VELMORA_VST3_MEASURED"));
    ASSERT_NE (editor, nullptr);

    // Long enough for a page that boots slowly on a busy machine.
    ASSERT_TRUE (pumpUntil ([&] { return log.text().contains ("(measured "); }, 60000)) << log.text();
    const auto m = pageMeasurements (log.text());
    ASSERT_TRUE (m.isObject()) << log.text();

    // The values are drawn in the face the page ships, not in the desktop's monospace font.
    EXPECT_EQ (m["faces"].getProperty ("JetBrains Mono", {}).toString().toStdString(), "loaded") << log.text();
    const auto ascents = m["ascents"];
    EXPECT_GT ((double) ascents["values"], 0.0) << log.text();
    EXPECT_EQ ((double) ascents["values"], (double) ascents["shipped"]) << log.text();
    EXPECT_NE ((double) ascents["values"], (double) ascents["desktop"]) << log.text();

    // The rack stands where the layout puts it (in page pixels, to a hundredth): each text as high
    // as its line, the filter graph where the other tests find it, its value line clear of the
    // footer's text.
    const auto heroBottom = 58 + 22 + 29 + 52 + 272 - 26 + measured (m, "heroValue", "height");
    EXPECT_NEAR (measured (m, "heroValue", "bottom"), heroBottom, 0.01);
    EXPECT_NEAR (measured (m, "dial", "top"), heroBottom + 34, 0.01);
    EXPECT_NEAR (measured (m, "name", "top"), measured (m, "dial", "top") + 96 - 6, 0.01);
    EXPECT_NEAR (measured (m, "value", "top"), measured (m, "name", "bottom"), 0.01);
    EXPECT_NEAR (measured (m, "frame", "top"), measured (m, "value", "bottom") + 34, 0.01);
    EXPECT_NEAR (measured (m, "frame", "left"), filterFrame.getX(), 0.01);
    EXPECT_NEAR (measured (m, "frame", "top"), filterFrame.getY(), 0.01);
    EXPECT_NEAR (measured (m, "vline", "top"), measured (m, "frame", "bottom"), 0.01);
    EXPECT_NEAR (measured (m, "footerText", "bottom"), 760 - 12, 0.01);
    EXPECT_LT (measured (m, "vline", "bottom"), measured (m, "footerText", "top")) << log.text();
}
