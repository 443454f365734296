// The boot guard's counting, the texts the overlay shows and the overlay's layout.
#include <BootGuard.h>
#include <MakerSite.h>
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

        // Counting from 1 makes the result read as tick numbers, so { 12 } means the twelfth call
        // to tick() after restart() returned failed and no other did.
        for (int i = 1; i <= n; ++i)
            if (guard.tick() == Tick::failed)
                failed.push_back (i);

        return failed;
    }
}

// Forty ticks cover more than three twelve-tick windows, so a guard that failed again every
// twelfth tick would give { 12, 24, 36 }; only { 12 } passes, and booted stays false because
// markBooted() is never called.
TEST (BootGuard, ReportsFailureOnceOnTheTwelfthTickWithoutAnAnswer)
{
    BootGuard guard;
    guard.restart();
    EXPECT_EQ (failingTicks (guard, 40), std::vector<int> { 12 });
    EXPECT_FALSE (guard.booted);
}

TEST (BootGuard, AnAnswerDuringTheCountdownMeansRunningAndNoFailure)
{
    // answeredAfter runs from 0 to 11, so markBooted() lands before the twelfth tick in every
    // case, including before the first; the next tick must then report running and thirty more
    // must not fail.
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
    // ASSERT stops the test if the first countdown did not fail on tick 12, because the restart
    // check below only means something after a failure.
    ASSERT_EQ (failingTicks (guard, 12), std::vector<int> { 12 });

    // restart() resets the count, so the next failure comes on the twelfth tick after it, not at a
    // later tick of the first run, and only once in twenty.
    guard.restart();
    EXPECT_EQ (failingTicks (guard, 20), std::vector<int> { 12 });
}

TEST (BootGuard, ALateAnswerAfterFailureStillRuns)
{
    BootGuard guard;
    guard.restart();
    ASSERT_EQ (failingTicks (guard, 12), std::vector<int> { 12 });

    // Failure does not latch: a markBooted() after it still makes the next tick report running.
    guard.markBooted();
    EXPECT_EQ (guard.tick(), Tick::running);
}

TEST (BootGuard, ReloadFromRunningStartsOver)
{
    BootGuard guard;
    guard.restart();
    guard.markBooted();
    // restart() clears booted, so a guard that was running counts down again and fails on its
    // twelfth tick.
    guard.restart();
    EXPECT_FALSE (guard.booted);
    EXPECT_EQ (failingTicks (guard, 12), std::vector<int> { 12 });
}

TEST (StartupFailureMessage, IsThreeLinesNamingTheMissingRuntimeAndEndingWithTheAudioReassurance)
{
    using velmora::WebViewRuntime;
    // The help suffix is built from the site's product page without a scheme; the two ASSERTs pin
    // that form, so a change in the site helper fails here before the line comparisons below.
    const auto help = " and reopen the window. Help: " + velmora::site::productPageWithoutScheme() + "#faq";
    ASSERT_TRUE (help.endsWith ("/products/velmora#faq"));
    ASSERT_FALSE (help.contains ("://")) << "the help address is written without a scheme";

    // Each row pairs a runtime with its expected second line; the first and third lines are the
    // same for every runtime.
    struct Row { WebViewRuntime runtime; juce::String secondLine; };

    for (const auto& row : { Row { WebViewRuntime::webView2,
                                   "The Microsoft WebView2 runtime may be missing: install it (free, from Microsoft)" + help },
                             Row { WebViewRuntime::webKitGtk,
                                   "The WebKitGTK 4.1 runtime may be missing: install it (package libwebkit2gtk-4.1-0)" + help } })
    {
        // fromLines splits on line breaks, so three entries means the message holds exactly two of
        // them.
        const auto lines = juce::StringArray::fromLines (velmora::startupFailureMessage (row.runtime));
        ASSERT_EQ (lines.size(), 3);
        EXPECT_EQ (lines[0], "The control panel did not answer within 6 seconds.");
        EXPECT_EQ (lines[1], row.secondLine);
        EXPECT_EQ (lines[2], "The plug-in keeps processing audio; only this window is affected.");
    }
}

TEST (StartupFailureMessage, NamesWhatIsMissingOnThisPlatform)
{
   #if JUCE_WINDOWS
    EXPECT_TRUE (velmora::startupFailureMessage().contains ("Microsoft WebView2 runtime"));
   #else
    EXPECT_TRUE (velmora::startupFailureMessage().contains ("libwebkit2gtk-4.1-0"));
    EXPECT_FALSE (velmora::startupFailureMessage().contains ("WebView2"));
   #endif
}

namespace
{
    // name labels the case through operator<< and in the generated test names; detail is the text
    // that must appear between the parentheses.
    struct UiErrorCase
    {
        const char* name;
        juce::var payload;
        const char* detail;
    };

    std::ostream& operator<< (std::ostream& os, const UiErrorCase& c) { return os << c.name; }

    // Builds a var holding an object with one property; release() hands the DynamicObject to the
    // var, which keeps it alive by reference count.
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
    // Per the cases below, only an object with a message property supplies the detail, turned into
    // text even when it is a number; any other payload gives "unknown error".
    EXPECT_EQ (velmora::uiErrorMessage (c.payload),
               juce::String ("The interface hit an error and may not respond.\n(") + c.detail
                   + ")\nThe plug-in keeps processing audio; only this window is affected.");
}

// The name generator turns spaces into underscores because test names must be identifiers, so
// "empty message" becomes empty_message.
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
    // The overlay's background; drawnIn skips every pixel equal to it as untouched.
    const juce::Colour overlayInk { 0xff2b2a26 };
    const juce::Colour titleColour { 0xffffffea };
    const juce::Colour textColour { 0xffa8a5a0 };

    /** What was drawn over the ink inside one area of the painted overlay. */
    struct Drawn
    {
        juce::Rectangle<int> bounds;      // of every pixel that is not the ink
        juce::Colour strongest;           // the pixel furthest from the ink
        bool allBlendsOfOneColour = true; // every pixel lies between the ink and `colour`
    };

    int distance (juce::Colour a, juce::Colour b)
    {
        // Sum of the red, green and blue differences, alpha ignored; ink to title colour gives 212
        // + 213 + 196 = 621.
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
    }

    // Antialiased text is the ink moved part of the way towards the text's colour, in every
    // channel by the same fraction.
    bool isBlendTowards (juce::Colour pixel, juce::Colour colour)
    {
        // The fraction comes from red alone: for the title colour the red span is 212, so a pixel
        // with red 149 gives (149 - 43) / 212 = 0.5; the other channels are checked against the
        // colour interpolated at that fraction, within 6, and the 0.02 slack lets rounding push it
        // just past 0 or 1.
        const auto fraction = (float) (pixel.getRed() - overlayInk.getRed()) / (float) (colour.getRed() - overlayInk.getRed());
        const auto expected = overlayInk.interpolatedWith (colour, juce::jlimit (0.0f, 1.0f, fraction));
        return fraction >= -0.02f && fraction <= 1.02f && distance (pixel, expected) <= 6;
    }

    Drawn drawnIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        Drawn drawn;
        // Clipping to the image keeps getPixelAt inside it when an expanded area reaches past an
        // edge.
        area = area.getIntersection (image.getBounds());

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);

                if (pixel == overlayInk)
                    continue;

                // The first drawn pixel seeds the bounds; each later one grows them to include it.
                drawn.bounds = drawn.bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                      : drawn.bounds.getUnion ({ x, y, 1, 1 });

                // strongest starts as a default, transparent colour, so the first drawn pixel
                // always replaces it.
                if (distance (pixel, overlayInk) > distance (drawn.strongest, overlayInk) || drawn.strongest.isTransparent())
                    drawn.strongest = pixel;

                // A single pixel that is not a blend towards colour fails the whole area, for
                // example a title-coloured pixel inside the message's area.
                drawn.allBlendsOfOneColour = drawn.allBlendsOfOneColour && isBlendTowards (pixel, colour);
            }
        }

        return drawn;
    }

    juce::Image paintOverlay (int w, int h, const juce::String& message)
    {
        velmora::VelmoraEditor::BootOverlay overlay;
        overlay.message = message;
        overlay.setSize (w, h);

        // jmax keeps each side of the image at least 1, and the image starts cleared before
        // paint() draws on it.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
        juce::Graphics g (image);
        overlay.paint (g);
        return image;
    }

    // The two areas of the overlay: the title's, and the message's below it.
    juce::Rectangle<int> titleArea (int w, int h)
    {
        // A 28-pixel margin on each side leaves innerHeight, of which the title takes at most 48;
        // at 440 by 760 that is 28, 28, 384, 48.
        const auto innerHeight = juce::jmax (0, h - 56);
        return { 28, 28, juce::jmax (0, w - 56), juce::jmin (innerHeight, 48) };
    }

    juce::Rectangle<int> messageArea (int w, int h)
    {
        const auto title = titleArea (w, h);
        const auto innerHeight = juce::jmax (0, h - 56);
        // The message sits right under the title and is indented 12 more on each side; at 440 by
        // 760 it is 40, 76, 360 wide and min (704 - 48, 150) = 150 high.
        return { 40, title.getBottom(), juce::jmax (0, title.getWidth() - 24),
                 juce::jmax (0, juce::jmin (innerHeight - title.getHeight(), 150)) };
    }

    class OverlayLayout : public testing::TestWithParam<std::pair<int, int>> {};
}

TEST_P (OverlayLayout, KeepsTheButtonCentredBelowTheMiddleAndPaintsOnlyInsideItsAreas)
{
    const auto [w, h] = GetParam();
    velmora::VelmoraEditor::BootOverlay overlay;
    overlay.setSize (w, h);

    // The button is 180 by 32, centred across and with its top 44 below the middle; at 440 by 760
    // it sits at 130, 424.
    EXPECT_EQ (overlay.reloadButton.getBounds(), juce::Rectangle<int> (w / 2 - 90, h / 2 + 44, 180, 32));
    EXPECT_EQ (overlay.reloadButton.getButtonText(), "Reload interface");
    EXPECT_TRUE (overlay.reloadButton.isVisible());

    // Everything outside the title's and the message's areas is the ink, at every size; a
    // pixel of slack for antialiasing at their edges.
    const auto image = paintOverlay (w, h, velmora::startupFailureMessage());
    // The areas grow by one pixel for the slack the comment above allows.
    const auto title = titleArea (w, h).expanded (1), message = messageArea (w, h).expanded (1);

    // ASSERT stops at the first stray pixel, so a broken layout reports one place rather than
    // thousands.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! title.contains (x, y) && ! message.contains (x, y))
                ASSERT_EQ (image.getPixelAt (x, y), overlayInk) << "at " << x << ", " << y;
}

INSTANTIATE_TEST_SUITE_P (Sizes, OverlayLayout, testing::Values (
    std::pair { 440, 760 }, std::pair { 330, 570 }, std::pair { 880, 1360 },
    std::pair { 56, 97 }, std::pair { 79, 136 }, std::pair { 10, 10 }, std::pair { 1, 1 }));

TEST (OverlayPaint, DrawsTheTitleCentredInItsColourAndTheMessageBelowIt)
{
    constexpr int w = 440, h = 760;
    const auto image = paintOverlay (w, h, velmora::startupFailureMessage());
    const auto titleBox = titleArea (w, h), messageBox = messageArea (w, h);

    // The title: one line, centred both ways in its area, as wide as its text in the bold face.
    const auto title = drawnIn (image, titleBox.expanded (1), titleColour);
    ASSERT_FALSE (title.bounds.isEmpty()) << "no title";
    EXPECT_TRUE (title.allBlendsOfOneColour);
    EXPECT_LE (distance (title.strongest, titleColour), 6) << title.strongest.toDisplayString (false);
    EXPECT_NEAR (title.bounds.toFloat().getCentreX(), titleBox.toFloat().getCentreX(), 2.0f);
    EXPECT_NEAR (title.bounds.toFloat().getCentreY(), titleBox.toFloat().getCentreY(), 3.0f);
    EXPECT_LE (title.bounds.getHeight(), 22) << "more than one line of 18-pixel text";

    // The same bold 18-point face measures the expected width, so a title within 4 pixels of it
    // was drawn whole at 440 wide.
    const juce::Font titleFont (juce::FontOptions (18.0f, juce::Font::bold));
    const auto titleWidth = juce::GlyphArrangement::getStringWidth (titleFont, juce::String::fromUTF8 ("VELMORA \xe2\x80\x94 interface failed to start"));
    EXPECT_NEAR ((float) title.bounds.getWidth(), titleWidth, 4.0f);

    // The message: its three lines from the top of its area down, centred across it, in its
    // own colour; none of it in the title's area.
    const auto message = drawnIn (image, messageBox.expanded (1), textColour);
    ASSERT_FALSE (message.bounds.isEmpty()) << "no message";
    EXPECT_TRUE (message.allBlendsOfOneColour);
    EXPECT_LE (distance (message.strongest, textColour), 12) << message.strongest.toDisplayString (false);
    EXPECT_LE (message.bounds.getY() - messageBox.getY(), 6) << "the message starts at the top of its area";
    EXPECT_NEAR (message.bounds.toFloat().getCentreX(), messageBox.toFloat().getCentreX(), 3.0f);
    EXPECT_GE (message.bounds.getHeight(), 3 * 13) << "three lines of 13-pixel text";
    EXPECT_TRUE (title.bounds.getBottom() <= messageBox.getY() + 1);

    // Another message draws other pixels in the same area, and leaves the title as it was.
    const auto other = paintOverlay (w, h, "x");
    // Repainting with "x" shows the title does not depend on the message, and a drawn width under
    // a quarter of the full message's shows the message area draws the text it was given.
    EXPECT_TRUE (drawnIn (other, titleBox.expanded (1), titleColour).bounds == title.bounds);
    EXPECT_LT (drawnIn (other, messageBox.expanded (1), textColour).bounds.getWidth(), message.bounds.getWidth() / 4);
}

TEST (OverlayPaint, ANarrowWindowShortensTheTitleInsteadOfSpillingIt)
{
    // 200 pixels leave 144 for the title, too few for all of it: it ends in an ellipsis within its area.
    const auto image = paintOverlay (200, 346, velmora::startupFailureMessage());
    const auto title = drawnIn (image, titleArea (200, 346).expanded (1), titleColour);
    ASSERT_FALSE (title.bounds.isEmpty());
    // A right edge no more than one pixel past the area shows the title was cut to fit, and a
    // width of at least 100 shows it was shortened rather than dropped.
    EXPECT_LE (title.bounds.getRight(), titleArea (200, 346).getRight() + 1);
    EXPECT_GE (title.bounds.getWidth(), 100);
}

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
    // Per the cases below, only the resource provider root itself is accepted: the root with a
    // path or a query, any other scheme or host, and the empty string are all refused.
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
