#pragma once

#include <juce_core/juce_core.h>

namespace velmora
{

/** Counts the page's start: the page must call "velmoraInit" within startTicks ticks of the
    starting period, or the editor shows its failure overlay, once. */
struct BootGuard
{
    static constexpr int startTicks = 12;
    static constexpr int startingPeriodMs = 500;
    static constexpr int runningPeriodMs = 42;

    enum class Tick
    {
        waiting,      // still starting, nothing to do
        running,      // the page has started: one spectrum frame is due
        failed        // this tick used up the countdown: report the failure now
    };

    /** One timer tick. failed is returned once, on the tick that reaches zero. */
    Tick tick() noexcept
    {
        if (booted)
            return Tick::running;

        if (bootCountdown <= 0)
            return Tick::waiting;

        return --bootCountdown == 0 ? Tick::failed : Tick::waiting;
    }

    void markBooted() noexcept
    {
        booted = true;
        bootCountdown = 0;
    }

    void restart() noexcept
    {
        booted = false;
        bootCountdown = startTicks;
    }

    bool booted = false;
    int bootCountdown = startTicks;
};

/** The web view runtime that shows the page, which the start-up failure names as what may be
    missing: Microsoft's WebView2 on Windows, WebKitGTK on Linux. */
enum class WebViewRuntime
{
    webView2,
    webKitGtk
};

constexpr WebViewRuntime thisPlatformsWebViewRuntime =
   #if JUCE_WINDOWS
    WebViewRuntime::webView2;
   #else
    WebViewRuntime::webKitGtk;
   #endif

/** The overlay's text when the page has not answered in time. */
juce::String startupFailureMessage (WebViewRuntime runtime = thisPlatformsWebViewRuntime);

/** The overlay's text for an error the page reported through "velmoraUiError". */
juce::String uiErrorMessage (const juce::var& payload);

/** Writes one diagnostic line, "[Velmora] " + what + "\n", to the standard error stream. */
void writeDiagnostic (const juce::String& what);

} // namespace velmora
