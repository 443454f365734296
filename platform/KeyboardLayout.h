#pragma once

#include <cstdint>

namespace velmora::platform
{

/** The keyboard layout the user types with, asked key by key what it types with AltGr held.

    Keys are named by their hardware scan code of set 1 (0x10 for the key at the position of
    Q, and so on), the code a web page reports for a key whatever the layout. */
class KeyboardLayout
{
public:
    virtual ~KeyboardLayout() = default;

    /** Scan codes a layout can be asked about: on X11 a key's keycode is its scan code + 8,
        and keycodes end at 255. */
    static constexpr int lastScanCode = 255 - 8;

    /** The Unicode character the key types with AltGr (and Shift when `shift` is set) held;
        for a dead key its own character (the accent itself); 0 when the key types nothing
        there. `scanCode` lies within 0..lastScanCode. */
    virtual char32_t altGrCharacter (int scanCode, bool shift) = 0;
};

/** The layout of the message thread's keyboard: on Linux the X server's current XKB layout
    and group, read through the display JUCE already opened (no display: nothing is typed). */
KeyboardLayout& systemKeyboardLayout();

#if ! defined (_WIN32)
/** The character an X keysym stands for: a dead key's keysym gives its accent, a keysym that
    types no character gives 0. */
char32_t characterOfKeysym (std::uint32_t keysym);
#endif

} // namespace velmora::platform
