#pragma once

#include <KeyboardLayout.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>
#include <vector>

namespace velmora
{

using NativeFunction = juce::WebBrowserComponent::NativeFunction;
using NativeFunctionCompletion = juce::WebBrowserComponent::NativeFunctionCompletion;

/** One of the page's native functions, under the name the page calls it by. */
struct NamedNativeFunction
{
    juce::Identifier name;
    NativeFunction handler;
};

/** The handler made safe for the bridge: every call is answered exactly once, before it
    returns. A second answer is dropped; a handler that returns without answering, or throws,
    is answered with nothing (a void var); nothing is thrown to the bridge. */
NativeFunction answeredOnce (NativeFunction handler);

/** The UTF-16 character that the layout types for the key at this scan code (set 1) with
    AltGr, and Shift when `shift` is set, held; 0 when it types none, a control character
    (below 0x20) or more than one UTF-16 unit. A scan code outside the layout's keys gives 0
    without asking the layout. */
char16_t getAltGrCharacter (int scanCode, bool shift,
                            platform::KeyboardLayout& layout = platform::systemKeyboardLayout());

/** The answer of "velmoraAltGr" to its arguments (scan code, shift): the character as a
    string of one, or an empty string; also empty with fewer than two arguments. */
juce::String altGrAnswer (const juce::Array<juce::var>& arguments, platform::KeyboardLayout& layout);

/** Opens one of the page's destinations by name ("site", "changelog", "download", "support",
    "manual", "update"; compared exactly). True when something was handed to the desktop; false,
    and nothing opened, for any other name. */
bool openDestination (const juce::String& name);

/** Opens the download page of the last update result: only an address that passes
    site::isSafeSiteAddress; false, and nothing opened, for none or any other address. */
bool openUpdateDownload (const std::optional<juce::String>& downloadAddress);

/** The download address of the last update check that succeeded in this process; none until
    one has. */
std::optional<juce::String> lastUpdateDownloadAddress();

/** Where an installer puts the manual: Tarnwell Forge/Velmora/Velmora-Manual.pdf under the
    program-files folder. */
juce::File installedManual();

} // namespace velmora
