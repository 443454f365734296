/*
 * Builds the editor's overlay texts for a page that failed to start or reported an error, and
 * writes diagnostic lines to standard error. Both overlay texts end with the same line saying
 * audio keeps running.
 */
#include "BootGuard.h"

#include "MakerSite.h"

#include <cstdio>

namespace velmora
{

namespace
{
    constexpr const char* audioGoesOn = "The plug-in keeps processing audio; only this window is affected.";
}

juce::String startupFailureMessage (WebViewRuntime runtime)
{
    // The runtime named and the install hint follow the argument, which defaults to this
    // platform's runtime.
    const auto missing = runtime == WebViewRuntime::webView2
                           ? "The Microsoft WebView2 runtime may be missing: install it (free, from Microsoft)"
                           : "The WebKitGTK 4.1 runtime may be missing: install it (package libwebkit2gtk-4.1-0)";

    return juce::StringArray {
        "The control panel did not answer within 6 seconds.",
        juce::String (missing) + " and reopen the window. Help: " + site::productPageWithoutScheme() + "#faq",
        audioGoesOn
    }.joinIntoString ("\n");
}

juce::String uiErrorMessage (const juce::var& payload)
{
    juce::String detail ("unknown error");

    // A payload that is not an object, or that has no message property, leaves the detail as
    // "unknown error".
    if (auto* object = payload.getDynamicObject())
        if (object->hasProperty ("message"))
            detail = object->getProperty ("message").toString();

    return "The interface hit an error and may not respond.\n(" + detail + ")\n" + audioGoesOn;
}

void writeDiagnostic (const juce::String& what)
{
    // One write per line, so lines of two editors in one host do not interleave mid-line.
    const auto line = "[Velmora] " + what + "\n";
    std::fputs (line.toRawUTF8(), stderr);
    std::fflush (stderr);
}

} // namespace velmora
