#include "KeyboardLayout.h"

#if defined (_WIN32)

#include <windows.h>

namespace velmora::platform
{

namespace
{
    class WindowsKeyboardLayout final : public KeyboardLayout
    {
    public:
        char32_t altGrCharacter (int scanCode, bool shift) override
        {
            const auto layout = ::GetKeyboardLayout (0);
            const auto virtualKey = ::MapVirtualKeyExW ((UINT) scanCode, MAPVK_VSC_TO_VK, layout);

            if (virtualKey == 0)
                return 0;

            // Control and right Alt held is how Windows sees AltGr.
            BYTE keyState[256] {};
            keyState[VK_CONTROL] = keyState[VK_MENU] = keyState[VK_LCONTROL] = keyState[VK_RMENU] = 0x80;

            if (shift)
                keyState[VK_SHIFT] = 0x80;

            // Flag 4 leaves the layout's state alone, so asking leaves no dead key pending.
            WCHAR buffer[8] {};
            const auto count = ::ToUnicodeEx (virtualKey, (UINT) scanCode, keyState, buffer, 8, 4, layout);

            return count == 1 || count == -1 ? (char32_t) buffer[0] : 0;
        }
    };
}

KeyboardLayout& systemKeyboardLayout()
{
    static WindowsKeyboardLayout layout;
    return layout;
}

} // namespace velmora::platform

#else

// JUCE's X11 declarations: the display it opened and the Xlib functions it loaded.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace velmora::platform
{

namespace
{
    // Keysyms of dead keys, and the character each stands for: the spacing accent where one
    // exists, else the combining one.
    constexpr std::pair<std::uint32_t, char32_t> deadKeys[] {
        { 0xfe50, U'`' },     { 0xfe51, U'\u00b4' }, { 0xfe52, U'^' },      { 0xfe53, U'~' },
        { 0xfe54, U'\u00af' }, { 0xfe55, U'\u02d8' }, { 0xfe56, U'\u02d9' }, { 0xfe57, U'\u00a8' },
        { 0xfe58, U'\u02da' }, { 0xfe59, U'\u02dd' }, { 0xfe5a, U'\u02c7' }, { 0xfe5b, U'\u00b8' },
        { 0xfe5c, U'\u02db' }, { 0xfe5d, U'\u037a' }, { 0xfe5e, U'\u309b' }, { 0xfe5f, U'\u309c' },
        { 0xfe60, U'\u0323' }, { 0xfe61, U'\u0309' }, { 0xfe62, U'\u031b' }, { 0xfe63, U'\u0338' },
        { 0xfe64, U'\u0313' }, { 0xfe65, U'\u0314' }, { 0xfe66, U'\u030f' }, { 0xfe67, U'\u0325' },
        { 0xfe68, U'\u0331' }, { 0xfe69, U'\u032d' }, { 0xfe6a, U'\u0330' }, { 0xfe6b, U'\u032e' },
        { 0xfe6c, U'\u0324' }, { 0xfe6d, U'\u0311' }, { 0xfe6e, U'\u0326' }, { 0xfe6f, U'\u00a4' },
        { 0xfe90, U'\u0332' }, { 0xfe91, U'\u030d' }, { 0xfe92, U'\u0329' }, { 0xfe93, U'\u0338' },
    };

    /** xkbcommon's keysym table, loaded by its runtime name (every desktop with GTK has it);
        null when it cannot be loaded. */
    using KeysymToUtf32 = std::uint32_t (*) (std::uint32_t);

    KeysymToUtf32 loadKeysymTable()
    {
        static const KeysymToUtf32 function = []
        {
            if (auto* library = ::dlopen ("libxkbcommon.so.0", RTLD_LAZY | RTLD_LOCAL))
                return reinterpret_cast<KeysymToUtf32> (::dlsym (library, "xkb_keysym_to_utf32"));

            return KeysymToUtf32 {};
        }();

        return function;
    }

    /** The keysyms that stand for one character directly: Latin-1, and keysyms made from a
        Unicode code point. Enough when xkbcommon is missing. */
    char32_t directCharacterOfKeysym (std::uint32_t keysym)
    {
        if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff))
            return keysym;

        if (keysym >= 0x01000100 && keysym <= 0x0110ffff)
            return keysym - 0x01000000;

        return 0;
    }

    /** The XKB state's effective group, read with XkbGetState, which JUCE does not load itself;
        it comes from the libX11 JUCE has already loaded. */
    int currentGroup (::Display* display)
    {
        using GetState = Status (*) (::Display*, unsigned int, XkbStatePtr);

        static const GetState getState = []
        {
            if (auto* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD))
                return reinterpret_cast<GetState> (::dlsym (library, "XkbGetState"));

            return GetState {};
        }();

        XkbStateRec state {};

        if (getState == nullptr || getState (display, XkbUseCoreKbd, &state) != Success)
            return 0;

        return state.group;
    }

    class X11KeyboardLayout final : public KeyboardLayout
    {
    public:
        char32_t altGrCharacter (int scanCode, bool shift) override
        {
            if (scanCode < 0 || scanCode > lastScanCode)
                return 0;

            auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
            auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

            if (display == nullptr)
                return 0;

            const auto keycode = static_cast<KeyCode> (scanCode + 8);

            // XKB's level 3 is the AltGr level; Shift with AltGr is level 4.
            const int level = shift ? 3 : 2;
            auto keysym = static_cast<std::uint32_t> (NoSymbol);

            {
                juce::XWindowSystemUtilities::ScopedXLock xLock;
                auto* x = juce::X11Symbols::getInstance();
                const auto group = currentGroup (display);
                keysym = (std::uint32_t) x->xkbKeycodeToKeysym (display, keycode, (unsigned) group, (unsigned) level);

                // A key with fewer groups than the layout wraps to its first one.
                if (keysym == NoSymbol && group > 0)
                    keysym = (std::uint32_t) x->xkbKeycodeToKeysym (display, keycode, 0, (unsigned) level);
            }

            return characterOfKeysym (keysym);
        }
    };
}

char32_t characterOfKeysym (std::uint32_t keysym)
{
    for (const auto& [deadKey, accent] : deadKeys)
        if (deadKey == keysym)
            return accent;

    if (auto toUtf32 = loadKeysymTable())
        return toUtf32 (keysym);

    return directCharacterOfKeysym (keysym);
}

KeyboardLayout& systemKeyboardLayout()
{
    static X11KeyboardLayout layout;
    return layout;
}

} // namespace velmora::platform

#endif
