// The X11 keyboard layout: keysyms to characters, and the real lookup on an X display.
#include <KeyboardLayout.h>
#include <ScriptBridge.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

using velmora::platform::characterOfKeysym;

TEST (KeysymCharacters, CoverPlainLegacyUnicodeAndDeadKeysyms)
{
    const std::pair<std::uint32_t, char32_t> cases[] {
        { 0x0000,     0 },            // NoSymbol
        { 0x0041,     U'A' },
        { 0x007e,     U'~' },
        { 0x00e9,     U'\u00e9' },    // eacute
        { 0x20ac,     U'\u20ac' },    // EuroSign
        { 0x01b3,     U'\u0142' },    // lstroke, a legacy Latin-2 keysym
        { 0x06c1,     U'\u0430' },    // Cyrillic_a
        { 0x0100263a, U'\u263a' },    // a keysym made from a code point
        { 0x0101f600, U'\U0001f600' },
        { 0xfe50,     U'`' },         // dead_grave
        { 0xfe51,     U'\u00b4' },    // dead_acute
        { 0xfe52,     U'^' },         // dead_circumflex
        { 0xfe53,     U'~' },         // dead_tilde
        { 0xfe57,     U'\u00a8' },    // dead_diaeresis
        { 0xfe58,     U'\u02da' },    // dead_abovering
        { 0xfe5b,     U'\u00b8' },    // dead_cedilla
        { 0xffe3,     0 },            // Control_L types nothing
        { 0xff0d,     U'\r' },        // Return: a control character, refused later
    };

    for (const auto& [keysym, character] : cases)
        EXPECT_EQ ((std::uint32_t) characterOfKeysym (keysym), (std::uint32_t) character) << std::hex << keysym;
}

/*  Runs on an X display whose layout the test sets to French AZERTY (CTest starts Xvfb for it,
    told not to reset when a client leaves):
    the real XKB lookup, keycode = scan code + 8, the AltGr level and the one above it with
    Shift, a dead key as its accent. */
TEST (XkbDisplay, FrenchLayoutTypesItsAltGrCharacters)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr);

    // Before JUCE opens the display, so its keymap is the French one.
    juce::ChildProcess setLayout;
    ASSERT_TRUE (setLayout.start (juce::StringArray { "setxkbmap", "-layout", "fr" }));
    ASSERT_TRUE (setLayout.waitForProcessToFinish (20000));
    ASSERT_EQ (setLayout.getExitCode(), 0u);

    ASSERT_FALSE (juce::Desktop::getInstance().getDisplays().displays.isEmpty());

    struct Case { const char* key; int scanCode; bool shift; char16_t typed; };

    const Case cases[] {
        { "E",           0x12, false, u'\u20ac' },
        { "Shift+E",     0x12, true,  u'\u00a2' },
        { "2",           0x03, false, u'~' },
        { "Q",           0x1e, false, u'@' },
        { "W",           0x2c, false, u'\u0142' },
        { "^ (dead)",    0x1a, false, u'\u00a8' },
        { "Shift+^",     0x1a, true,  u'\u02da' },
        { "Return",      0x1c, false, 0 },
        { "Escape",      0x01, false, 0 },
        { "scan code 0", 0x00, false, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ ((int) velmora::getAltGrCharacter (c.scanCode, c.shift), (int) c.typed) << c.key;
}
