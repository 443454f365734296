#pragma once

// What the test hosts that open the plug-in's editor share (and the tool that takes the README's
// picture of it): the X error handler a host keeps, the window the editor goes into, the message
// loop, a sine played into the plug-in as a host's audio thread would, screenshots of the Xvfb
// display (the web view is a window of its own, so only the display shows the page), and the
// instance's end, after which no thread may be left in the code its module took away.
#include "UnloadedCode.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <unistd.h>

namespace hostsupport
{

/** Sends this process's stderr to a file while alive, so the plug-in's diagnostics can be read;
    they are written to the real stderr at the end when echoWhenDone is set. */
class CapturedStderr
{
public:
    explicit CapturedStderr (bool echoWhenDone = true) : echo (echoWhenDone)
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

        if (echo)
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
    const bool echo;
};

/*  How long the page may take to show in the editor, and a panel of it to open, before a test
    calls it broken: a busy machine draws the page slowly, and only a fault takes this long. */
constexpr int pageStartMs = 60000;
constexpr int panelOpenMs = 30000;

inline juce::File fromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::File (value) : juce::File();
}

/*  Xvfb runs without a window manager, so atoms such as WM_STATE do not exist and the
    plug-in's window code gets X errors while it asks about its window. Xlib's default
    handler ends the process on any error; a host keeps its own handler installed, and so
    does this one (the plug-in's JUCE restores the default when its module is unloaded
    after the scan). */
inline void keepXErrorsFromEndingTheHost()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto setHandler = (SetHandler) ::dlsym (x11, "XSetErrorHandler"))
            setHandler ([] (void*, void*) { return 0; });
}

inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** The one plug-in in the bundle, loaded through the VST3 format and prepared at 48 kHz with
    blocks of 512 samples, as a host loads it; nothing, with the reason, when that fails. */
inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                              const juce::File& bundle, juce::String& error)
{
    if (! bundle.isDirectory())
    {
        error = "no bundle at " + bundle.getFullPathName();
        return {};
    }

    if (formats.getNumFormats() == 0)
        formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.size() != 1)
    {
        error = juce::String (found.size()) + " plug-ins found in " + bundle.getFullPathName();
        return {};
    }

    auto plugin = formats.createPluginInstance (*found[0], 48000.0, 512, error);

    if (plugin != nullptr)
        plugin->prepareToPlay (48000.0, 512);

    return plugin;
}

/** Destroys the instance, as a host does when the plug-in is removed: the module unloads with
    its last instance. Returns the code that was mapped before and is not any more. */
inline std::vector<Mapping> destroyInstance (std::unique_ptr<juce::AudioPluginInstance>& plugin)
{
    const auto codeWhileLoaded = codeMappings();

    plugin->releaseResources();
    plugin.reset();
    pump (100);

    return codeUnmappedSince (codeWhileLoaded);
}

/** Whether any of this code is the module of this bundle. */
inline bool includesModuleOf (const std::vector<Mapping>& code, const juce::File& bundle)
{
    // The process's mappings name files by their real paths.
    char real[PATH_MAX];

    if (::realpath (bundle.getFullPathName().toRawUTF8(), real) == nullptr)
        return false;

    const auto folder = juce::String::fromUTF8 (real) + "/";
    return std::any_of (code.begin(), code.end(), [&folder] (const Mapping& m) { return m.path.startsWith (folder); });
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

/** Plays a sine into the plug-in in blocks of 512 at 48 kHz, paced like a host's audio thread. */
class SineHost : private juce::Thread
{
public:
    explicit SineHost (juce::AudioProcessor& p) : juce::Thread ("test host audio"), processor (p) {}
    ~SineHost() override { stop(); }

    void play (double hertz)
    {
        frequency = hertz;
        if (! isThreadRunning())
            startThread (juce::Thread::Priority::high);
    }

    void stop() { stopThread (4000); }

private:
    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto next = juce::Time::getMillisecondCounterHiRes();

        while (! threadShouldExit())
        {
            const auto step = juce::MathConstants<double>::twoPi * frequency.load() / sampleRate;

            for (int i = 0; i < blockSize; ++i)
            {
                const auto v = (float) (0.5 * std::sin (phase));
                phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }

            midi.clear();
            processor.processBlock (buffer, midi);

            next += 1000.0 * blockSize / sampleRate;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::sleep ((int) wait);
        }
    }

    static constexpr int blockSize = 512;
    static constexpr double sampleRate = 48000.0;
    juce::AudioProcessor& processor;
    std::atomic<double> frequency { 1000.0 };
    double phase = 0.0;
};

/** Screenshot of the whole display, written to this file; an invalid image when none could be
    taken. */
inline juce::Image screenshotOfDisplay (const juce::File& file)
{
    file.deleteFile();

    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
        return {};

    import.waitForProcessToFinish (20000);
    return juce::ImageFileFormat::loadFrom (file);
}

/** Screenshot of the whole display, also kept under the given name in the test's artefacts
    folder (the temporary folder when the test names none). */
inline juce::Image screenshotAsArtefact (const juce::String& name)
{
    auto folder = fromEnvironment ("VELMORA_ARTEFACTS");

    if (folder == juce::File())
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    folder.createDirectory();
    return screenshotOfDisplay (folder.getChildFile (name + ".png"));
}

/** Mean brightness (0..1) of a small square around a point of the display. */
inline float brightnessAround (const juce::Image& shot, juce::Point<int> centre)
{
    float sum = 0.0f;
    int n = 0;

    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx, ++n)
            sum += shot.getPixelAt (centre.x + dx, centre.y + dy).getPerceivedBrightness();

    return sum / (float) n;
}

/*  The page's own geometry at the window's default size, in page pixels: the big knob's dial
    (272 pixels wide, its centre 297 pixels down: bar 58, title 22 + 29, rack padding 52, half
    the dial 136) with its 60 ticks on radius 33 of its 74-unit drawing. */
inline const juce::Point<float> heroCentre { 220.0f, 297.0f };

/** A point of the ivory plate beside the big knob, clear of every control: once the page shows,
    its ivory is there, unless a panel has opened over it. */
inline const juce::Point<int> besideHero { 40, 300 };

inline juce::Point<int> heroTick (int index)
{
    const auto radius = 33.0 * 272.0 / 74.0;
    const auto radians = juce::degreesToRadians (-135.0 + (index + 0.5) * 270.0 / 60.0);
    return { juce::roundToInt (heroCentre.x + radius * std::sin (radians)),
             juce::roundToInt (heroCentre.y - radius * std::cos (radians)) };
}

/** Whether the big knob's tick at this point of the display shows lit (coral) rather than
    ivory; nothing when neither shows there, as before the page runs. */
inline std::optional<bool> heroTickLitAt (const juce::Image& shot, juce::Point<int> tick)
{
    float r = 0.0f, g = 0.0f;

    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto c = shot.getPixelAt (tick.x + dx, tick.y + dy);
            r += c.getFloatRed();
            g += c.getFloatGreen();
        }

    if (r < 9.0f * 0.6f)
        return std::nullopt;    // neither coral nor ivory: not the page's tick

    return g < 0.6f * r;
}

} // namespace hostsupport
