// The boot guard's counting, the texts the overlay shows and the overlay's layout.
#include <BootGuard.h>
#include <VelmoraEditor.h>

#include <gtest/gtest.h>

using velmora::BootGuard;
using Tick = BootGuard::Tick;

namespace
{
    // Runs n ticks and returns the 1-based tick numbers that reported a failure.
    std::vector<int> failingTicks (BootGuard& guard, int n)
    {
        std::vector<int> failed;

        for (int i = 1; i <= n; ++i)
            if (guard.tick() == Tick::failed)
                failed.push_back (i);

        return failed;
    }
}

TEST (BootGuard, ReportsFailureOnceOnTheTwelfthTickWithoutAnAnswer)
{
    BootGuard guard;
    guard.restart();
    EXPECT_EQ (failingTicks (guard, 40), std::vector<int> { 12 });
    EXPECT_FALSE (guard.booted);
}

TEST (BootGuard, AnAnswerDuringTheCountdownMeansRunningAndNoFailure)
{
    for (int answeredAfter = 0; answeredAfter < 12; ++answeredAfter)
    {
        SCOPED_TRACE (answeredAfter);
        BootGuard guard;
        guard.restart();
        EXPECT_TRUE (failingTicks (guard, answeredAfter).empty());

        guard.markBooted();
        EXPECT_EQ (guard.tick(), Tick::running);
        EXPECT_TRUE (failingTicks (guard, 30).empty());
    }
}

TEST (BootGuard, ReloadAfterFailureCountsTwelveTicksAgain)
{
    BootGuard guard;
    guard.restart();
    ASSERT_EQ (failingTicks (guard, 12), std::vector<int> { 12 });

    guard.restart();
    EXPECT_EQ (failingTicks (guard, 20), std::vector<int> { 12 });
}

TEST (BootGuard, ALateAnswerAfterFailureStillRuns)
{
    BootGuard guard;
    guard.restart();
    ASSERT_EQ (failingTicks (guard, 12), std::vector<int> { 12 });

    guard.markBooted();
    EXPECT_EQ (guard.tick(), Tick::running);
}

TEST (BootGuard, ReloadFromRunningStartsOver)
{
    BootGuard guard;
    guard.restart();
    guard.markBooted();
    guard.restart();
    EXPECT_FALSE (guard.booted);
    EXPECT_EQ (failingTicks (guard, 12), std::vector<int> { 12 });
}

TEST (StartupFailureMessage, IsThreeLinesEndingWithTheAudioReassurance)
{
    const auto lines = juce::StringArray::fromLines (velmora::startupFailureMessage());
    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0], "The control panel did not answer within 6 seconds.");
    EXPECT_TRUE (lines[1].startsWith ("The Microsoft WebView2 runtime may be missing: install it (free, from Microsoft) and reopen the window. Help: "));
    EXPECT_TRUE (lines[1].endsWith ("/products/velmora#faq"));
    EXPECT_FALSE (lines[1].contains ("://")) << "the help address is written without a scheme";
    EXPECT_EQ (lines[2], "The plug-in keeps processing audio; only this window is affected.");
}

namespace
{
    struct UiErrorCase
    {
        const char* name;
        juce::var payload;
        const char* detail;
    };

    std::ostream& operator<< (std::ostream& os, const UiErrorCase& c) { return os << c.name; }

    juce::var objectWith (const juce::Identifier& key, const juce::var& value)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty (key, value);
        return juce::var (object.release());
    }

    class UiError : public testing::TestWithParam<UiErrorCase> {};
}

TEST_P (UiError, PutsThePagesMessageBetweenParentheses)
{
    const auto& c = GetParam();
    EXPECT_EQ (velmora::uiErrorMessage (c.payload),
               juce::String ("The interface hit an error and may not respond.\n(") + c.detail
                   + ")\nThe plug-in keeps processing audio; only this window is affected.");
}

INSTANTIATE_TEST_SUITE_P (Payloads, UiError, testing::Values (
    UiErrorCase { "message", objectWith ("message", "x is not defined"), "x is not defined" },
    UiErrorCase { "empty message", objectWith ("message", ""), "" },
    UiErrorCase { "numeric message", objectWith ("message", 42), "42" },
    UiErrorCase { "markup stays text", objectWith ("message", "<b>bold</b>"), "<b>bold</b>" },
    UiErrorCase { "other property", objectWith ("text", "boom"), "unknown error" },
    UiErrorCase { "string payload", juce::var ("boom"), "unknown error" },
    UiErrorCase { "void payload", juce::var(), "unknown error" },
    UiErrorCase { "array payload", juce::var (juce::Array<juce::var> { "message" }), "unknown error" }),
    [] (const auto& info) { return juce::String (info.param.name).replaceCharacter (' ', '_').toStdString(); });

namespace
{
    class OverlayLayout : public testing::TestWithParam<std::pair<int, int>> {};
}

TEST_P (OverlayLayout, KeepsTheButtonCentredBelowTheMiddleAndPaintsAtAnySize)
{
    const auto [w, h] = GetParam();
    velmora::VelmoraEditor::BootOverlay overlay;
    overlay.message = velmora::startupFailureMessage();
    overlay.setSize (w, h);

    EXPECT_EQ (overlay.reloadButton.getBounds(), juce::Rectangle<int> (w / 2 - 90, h / 2 + 44, 180, 32));
    EXPECT_EQ (overlay.reloadButton.getButtonText(), "Reload interface");
    EXPECT_TRUE (overlay.reloadButton.isVisible());

    juce::Image image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
    {
        juce::Graphics g (image);
        overlay.paint (g);
    }

    // The corner lies outside the title, the text and the button at every size.
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), juce::Colour (0xff2b2a26).getARGB());
}

INSTANTIATE_TEST_SUITE_P (Sizes, OverlayLayout, testing::Values (
    std::pair { 440, 760 }, std::pair { 330, 570 }, std::pair { 880, 1360 },
    std::pair { 56, 97 }, std::pair { 79, 136 }, std::pair { 10, 10 }, std::pair { 1, 1 }));

namespace
{
    struct Navigation
    {
        juce::String url;
        bool allowed;
    };

    std::ostream& operator<< (std::ostream& os, const Navigation& n) { return os << n.url; }

    class WebViewNavigation : public testing::TestWithParam<Navigation> {};
}

TEST_P (WebViewNavigation, StaysOnThePageServedFromTheModule)
{
    EXPECT_EQ (velmora::VelmoraEditor::Navigateur::isOwnPage (GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P (Urls, WebViewNavigation, testing::Values (
    Navigation { juce::WebBrowserComponent::getResourceProviderRoot(), true },
    Navigation { juce::WebBrowserComponent::getResourceProviderRoot() + "index.html", false },
    Navigation { juce::WebBrowserComponent::getResourceProviderRoot() + "?next=elsewhere", false },
    Navigation { "https://tarnwellforge.com/products/velmora", false },
    Navigation { "http://127.0.0.1:8080/", false },
    Navigation { "file:///etc/passwd", false },
    Navigation { "about:blank", false },
    Navigation { "javascript:alert(1)", false },
    Navigation { "", false }));
