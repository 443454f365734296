// "velmoraAltGr": what the keyboard layout types with AltGr, asked through a fake layout.
#include "BridgeFixture.h"
#include "FakeKeyboardLayout.h"

#include <limits>

using testsupport::Bridge;
using testsupport::FakeKeyboardLayout;

namespace
{
    // A French AZERTY layout, as far as these tests ask it.
    FakeKeyboardLayout frenchLayout()
    {
        FakeKeyboardLayout layout;
        layout.set (0x12, false, U'\u20ac');      // E: euro sign
        layout.set (0x12, true, U'\u00a2');       // Shift+E: cent sign
        layout.set (0x1a, false, U'\u00a8');      // a dead diaeresis: its own character
        layout.set (0x1e, false, U'@');
        layout.set (0x1c, false, U'\r');          // Return types a control character
        layout.set (0x2c, false, U'\U0001f600');  // beyond one UTF-16 unit
        layout.set (0x2d, false, U' ');           // the lowest character that counts
        layout.set (0x2e, false, U'\u001f');      // the highest that does not
        layout.set (0xf7, false, U'\u00e6');      // the last key an X keycode can name
        return layout;
    }

    struct Case
    {
        const char* what;
        juce::Array<juce::var> arguments;
        juce::String typed;
    };
}

TEST (AltGr, AnswersWhatTheLayoutTypesAsOneCharacterOrNothing)
{
    const Case cases[] {
        { "E",                           { 0x12, false },   juce::String::charToString (0x20ac) },
        { "Shift+E",                     { 0x12, true },    juce::String::charToString (0xa2) },
        { "a dead key",                  { 0x1a, false },   juce::String::charToString (0xa8) },
        { "a plain character",           { 0x1e, false },   "@" },
        { "the lowest typed character",  { 0x2d, false },   " " },
        { "the last key",                { 0xf7, false },   juce::String::charToString (0xe6) },
        { "a control character",         { 0x1c, false },   "" },
        { "below the space",             { 0x2e, false },   "" },
        { "two UTF-16 units",            { 0x2c, false },   "" },
        { "a key typing nothing",        { 0x10, false },   "" },
        { "an unmapped scan code",       { 0, false },      "" },
        { "the scan code alone",         { 0x12 },          "" },
        { "no arguments",                {},                "" },
        { "shift as text",               { 0x12, "true" },  juce::String::charToString (0xa2) },
        { "shift as a number",           { 0x12, 1 },       juce::String::charToString (0xa2) },
        { "shift as \"0\"",              { 0x12, "0" },     juce::String::charToString (0x20ac) },
        { "the scan code as text",       { juce::var ("18"), false },   juce::String::charToString (0x20ac) },
        { "a fractional scan code",      { 18.7, false },   juce::String::charToString (0x20ac) },
    };

    for (const auto& c : cases)
    {
        auto layout = frenchLayout();
        EXPECT_EQ (velmora::altGrAnswer (c.arguments, layout), c.typed) << c.what;
    }
}

TEST (AltGr, ScanCodesBeyondTheKeysTypeNothingAndNeverReachTheLayout)
{
    // Each of these would land on E (0x12) if it were wrapped into an int, or past the last
    // X keycode if it were added to.
    const juce::Array<juce::var> scanCodes {
        -1,
        0xf8,
        (juce::int64) 0x100000012,
        1.0e300,
        -1.0e300,
        std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        "4294967314",
        juce::String::repeatedString ("9", 300),
        std::numeric_limits<int>::max(),
        std::numeric_limits<int>::min(),
    };

    for (const auto& scanCode : scanCodes)
    {
        auto layout = frenchLayout();
        const auto typed = velmora::altGrAnswer ({ scanCode, false }, layout);

        // NaN reads as 0, which the layout may be asked about: it maps nothing there.
        for (const auto& [asked, shift] : layout.asked)
            EXPECT_TRUE (asked >= 0 && asked <= velmora::platform::KeyboardLayout::lastScanCode) << scanCode.toString();

        EXPECT_EQ (typed, juce::String()) << scanCode.toString();
    }
}

TEST (AltGr, TheLayoutIsAskedAnewEachTime)
{
    auto layout = frenchLayout();
    EXPECT_EQ (velmora::getAltGrCharacter (0x12, false, layout), u'\u20ac');

    layout.set (0x12, false, U'e');
    EXPECT_EQ (velmora::getAltGrCharacter (0x12, false, layout), u'e');
    EXPECT_EQ (layout.asked.size(), 2u);
}

TEST_F (Bridge, AltGrWithoutADisplayTypesNothing)
{
    for (const auto& arguments : { juce::Array<juce::var> { 0x12, false }, juce::Array<juce::var> { 0x12 } })
    {
        const auto answer = callNamed ("velmoraAltGr", arguments);
        EXPECT_EQ (answer.count, 1);
        EXPECT_EQ (answer.result, juce::var (juce::String()));
    }
}
