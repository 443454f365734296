// The preset list's benchmark in the plug-in's real web view: the built plug-in, with the
// measuring module (preset-list.js) added to its page, loaded through JUCE's VST3 hosting on the
// X display this runs on, with COUNT user presets in the presets file of the home folder it is
// given (scripts/bench-page runs it under Xvfb in a home folder of its own). The page's report
// reaches stderr through its error event; it is printed on stdout as one line of JSON.
//
// Usage: velmora_preset_list_webview BUNDLE COUNT
#include "HostedEditorSupport.h"
#include "MessageLoop.h"

#include <cstdio>
#include <unistd.h>

using namespace hostsupport;

namespace
{
    int fail (const juce::String& why)
    {
        std::fprintf (stdout, "{\"error\": %s}\n", juce::JSON::toString (why).toRawUTF8());
        return 1;
    }

    // What a user who saved `count` presets from the page has in the file.
    bool writePresets (int count)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                .getChildFile (".config/TarnwellForge/Velmora");

        if (! folder.createDirectory())
            return false;

        juce::MemoryOutputStream text;
        text << "{";

        for (int i = 0; i < count; ++i)
            text << (i > 0 ? ",\r\n" : "\r\n") << "  \"Preset " << juce::String (i + 1).paddedLeft ('0', 5)
                 << "\": {\"velmora\": " << juce::String ((i % 1000) / 1000.0)
                 << ", \"pulsation\": 0.25, \"shimmer\": 0, \"mix\": 1, \"lowcuthz\": 130, \"lowcuton\": " << (i % 2)
                 << ", \"highcuthz\": 6500, \"highcuton\": 0}";

        text << "\r\n}";
        return folder.getChildFile ("UserPresets.json").replaceWithText (text.toString());
    }
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: velmora_preset_list_webview BUNDLE COUNT\n");
        return 2;
    }

    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto count = juce::String (argv[2]).getIntValue();

    if (! writePresets (count))
        return fail ("could not write the presets file");

    const juce::ScopedJuceInitialiser_GUI juceForThisProcess;
    CapturedStderr log (false);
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
    const juce::String marker ("preset-list-bench ");

    if (! testsupport::pumpUntil ([&] { return log.text().contains (marker); }, 600000))
        return fail ("no report from the page: " + log.text());

    const auto report = log.text().fromFirstOccurrenceOf (marker, false, false).upToFirstOccurrenceOf ("\n", false, false);
    // The plug-in writes the event's text in brackets.
    std::fprintf (stdout, "{\"presets\": %d, \"stops\": %s}\n", count, report.upToLastOccurrenceOf ("}", true, false).toRawUTF8());

    window.reset();
    editor.reset();
    plugin->releaseResources();
    plugin.reset();
    return 0;
}
