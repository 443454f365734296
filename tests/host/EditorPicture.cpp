// Takes the README's picture of the editor as a user sees it: the built Velmora.vst3 loaded
// through JUCE's VST3 hosting as the editor tests load it, its page in the real web view on the
// X display this runs on (scripts/editor-picture starts Xvfb), a sine playing so that the
// spectrum moves, and the editor's part of the display written to a PNG file.
//
// Usage: velmora_editor_picture BUNDLE OUTPUT.png
#include "HostedEditorSupport.h"
#include "MessageLoop.h"

#include <cstdio>

using namespace hostsupport;

namespace
{
    int fail (const juce::String& why)
    {
        std::fprintf (stderr, "velmora_editor_picture: %s\n", why.toRawUTF8());
        return 1;
    }

    juce::File fromArgument (const char* path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path));
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: velmora_editor_picture BUNDLE OUTPUT.png\n");
        return 2;
    }

    const auto bundle = fromArgument (argv[1]);
    const auto output = fromArgument (argv[2]);

    const juce::ScopedJuceInitialiser_GUI juceForThisProcess;
    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto plugin = loadPlugin (formats, bundle, error);

    if (plugin == nullptr)
        return fail (error);

    keepXErrorsFromEndingTheHost();
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());

    if (editor == nullptr)
        return fail ("the plug-in made no editor");

    auto window = std::make_unique<EditorWindow> (editor.get());
    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("velmora-display", ".png");

    // The big knob's first ticks turn coral once the page runs and has heard the parameter's
    // value, as in the editor tests.
    const auto pageShows = testsupport::pumpUntil ([&]
    {
        return heroTickLitAt (screenshotOfDisplay (scratch), editor->getScreenPosition() + heroTick (5))
            == std::optional<bool> (true);
    }, 30000);

    if (! pageShows)
    {
        scratch.deleteFile();
        return fail ("the page never showed in the editor");
    }

    SineHost audio (*plugin);
    audio.play (220.0);
    testsupport::pumpFor (6000);

    const auto display = screenshotOfDisplay (scratch);
    scratch.deleteFile();
    audio.stop();

    if (! display.isValid())
        return fail ("no screenshot of the display");

    const auto picture = display.getClippedImage (editor->getScreenBounds());
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (picture, stream))
        return fail ("could not write " + output.getFullPathName());

    stream.flush();
    window.reset();
    editor.reset();
    plugin->releaseResources();
    plugin.reset();
    return 0;
}
