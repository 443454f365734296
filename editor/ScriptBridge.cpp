// The page's native functions: the one list the editor registers, and the general functions
// (start, clipboard, AltGr, latency, destinations, About).
#include "ScriptBridge.h"

#include "BridgeArguments.h"
#include "MakerSite.h"
#include "UpdateFunctions.h"
#include "UserPresetsStore.h"
#include "VelmoraEditor.h"

#include <Launcher.h>
#include <ProductVersion.h>
#include <ProgramFolder.h>

#include <memory>
#include <utility>

namespace velmora
{

namespace
{
    using Arguments = const juce::Array<juce::var>&;

    // Prefers the PDF installed on this machine. When installedManual gives the empty File,
    // because there is no program-files folder, existsAsFile is false and the copy on the product
    // site is opened instead.
    bool openManual()
    {
        const auto manual = installedManual();

        if (manual.existsAsFile())
            return platform::openWithDesktop (manual.getFullPathName());

        return platform::openWithDesktop (site::productPage() + "/velmora-manual.pdf");
    }
}

//==============================================================================
NativeFunction answeredOnce (NativeFunction handler)
{
    // Each call of the wrapped function builds its own Call, so the answered flag of one call
    // never affects another.
    return [handler = std::move (handler)] (Arguments arguments, NativeFunctionCompletion completion)
    {
        // Shared, so that a completion kept past the call finds the call already answered.
        struct Call
        {
            NativeFunctionCompletion completion;
            // Set by the first answer. Stays set for the rest of this call's life.
            bool answered = false;

            void answer (const juce::var& result)
            {
                // std::exchange sets the flag and returns its old value, so only the first answer
                // reaches the completion. Every later one is dropped.
                if (! std::exchange (answered, true))
                    completion (result);
            }
        };

        // The state is held by shared_ptr because the handler may keep its completion past this
        // call. A late answer then finds answered already true and does nothing.
        const auto call = std::make_shared<Call> (Call { std::move (completion) });

        // Anything the handler throws is swallowed here, so no exception reaches the bridge.
        try
        {
            handler (arguments, [call] (const juce::var& result) { call->answer (result); });
        }
        catch (...)
        {
        }

        try
        {
            // Runs whether the handler returned or threw. It answers with a void var only if
            // nothing answered yet. It is wrapped because the completion itself may throw.
            call->answer ({});
        }
        catch (...)
        {
        }
    };
}

// Builds the name-to-handler list the editor registers. Handlers that capture this call editor
// members. The others call static functions, and the update functions come from
// updateFunctions::onModuleChecker.
std::vector<NamedNativeFunction> VelmoraEditor::makeNativeFunctions()
{
    using Done = NativeFunctionCompletion;

    // In the order the page's bridge expects them registered.
    std::vector<NamedNativeFunction> functions {
        { "velmoraInit",             [this] (Arguments, Done done)      { handleInit (std::move (done)); } },
        { "velmoraClipboard",        [] (Arguments, Done done)          { handleClipboard (std::move (done)); } },
        { "velmoraAltGr",            [] (Arguments args, Done done)     { handleAltGr (args, std::move (done)); } },
        { "velmoraSetPresetName",    [this] (Arguments args, Done done) { handleSetPresetName (args, std::move (done)); } },
        { "velmoraSaveUserPreset",   [] (Arguments args, Done done)     { handleSaveUserPreset (args, std::move (done)); } },
        { "velmoraDeleteUserPreset", [] (Arguments args, Done done)     { handleDeleteUserPreset (args, std::move (done)); } },
        { "velmoraApplyPreset",      [this] (Arguments args, Done done) { handleApplyPreset (args, std::move (done)); } },
        { "velmoraMidiLearn",        [this] (Arguments args, Done done) { handleMidiLearn (args, std::move (done)); } },
        { "velmoraMidiForget",       [this] (Arguments args, Done done) { handleMidiForget (args, std::move (done)); } },
        { "velmoraMidiState",        [this] (Arguments, Done done)      { handleMidiState (std::move (done)); } },
        { "velmoraMidiDevices",      [this] (Arguments args, Done done) { handleMidiDevices (args, std::move (done)); } },
        { "velmoraLatency",          [this] (Arguments, Done done)      { handleLatency (std::move (done)); } },
        { "velmoraOpen",             [] (Arguments args, Done done)     { handleOpen (args, std::move (done)); } },
        { "velmoraAbout",            [this] (Arguments, Done done)      { handleAbout (std::move (done)); } },
        { "velmoraPeint",            [] (Arguments, Done done)          { handlePeint (std::move (done)); } },
        { "velmoraUpdateState",      updateFunctions::onModuleChecker (updateFunctions::handleUpdateState) },
        { "velmoraUpdateEnable",     updateFunctions::onModuleChecker (updateFunctions::handleUpdateEnable) },
        { "velmoraUpdateCheck",      updateFunctions::onModuleChecker (updateFunctions::handleUpdateCheck) },
        { "velmoraUpdateDismiss",    updateFunctions::onModuleChecker (updateFunctions::handleUpdateDismiss) },
    };

    // Every entry, including the update ones, is wrapped, so each registered function answers
    // exactly once.
    for (auto& function : functions)
        function.handler = answeredOnce (std::move (function.handler));

    return functions;
}

//==============================================================================
void VelmoraEditor::handleInit (NativeFunctionCompletion completion)
{
    markBooted();

    auto indices = std::make_unique<juce::DynamicObject>();

    // Only RangedAudioParameter entries are listed. Each maps its parameter ID to its index, so
    // the page can address parameters by index.
    for (auto* parameter : processorRef.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            indices->setProperty (ranged->getParameterID(), ranged->getParameterIndex());

    auto init = std::make_unique<juce::DynamicObject>();
    init->setProperty ("presetName", processorRef.getPresetName());
    init->setProperty ("version", productVersion);
    init->setProperty ("factory", VelmoraProcessor::makeFactoryPresets());
    // release hands the DynamicObject to the var, which owns it from then on.
    init->setProperty ("indices", juce::var (indices.release()));
    init->setProperty ("user", readUserPresets());
    // True only for the Standalone wrapper. Every plug-in format gives false.
    init->setProperty ("standalone", processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone);

    completion (juce::var (init.release()));
}

void VelmoraEditor::handleClipboard (NativeFunctionCompletion completion)
{
    // JUCE reads the X11 clipboard through its display; with none there is nothing to read.
    const auto hasDisplay = ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
    completion (hasDisplay ? juce::SystemClipboard::getTextFromClipboard() : juce::String());
}

void VelmoraEditor::handleAltGr (Arguments arguments, NativeFunctionCompletion completion)
{
    // altGrAnswer takes the layout as a parameter. Here the system's current layout is passed.
    completion (altGrAnswer (arguments, platform::systemKeyboardLayout()));
}

void VelmoraEditor::handleLatency (NativeFunctionCompletion completion)
{
    // The three counts are in samples, alongside the rate they refer to.
    const auto info = processorRef.getLatencyInfo();

    auto latency = std::make_unique<juce::DynamicObject>();
    latency->setProperty ("normal", info.normalSamples);
    latency->setProperty ("short", info.shortSamples);
    latency->setProperty ("current", info.currentSamples);
    latency->setProperty ("sampleRate", info.sampleRate);

    completion (juce::var (latency.release()));
}

void VelmoraEditor::handleOpen (Arguments arguments, NativeFunctionCompletion completion)
{
    // The first argument, read as text, names the destination. The answer is true or false.
    completion (openDestination (bridge::Arguments { arguments }.text (0)));
}

void VelmoraEditor::handleAbout (NativeFunctionCompletion completion)
{
    completion (makeAboutInfo());
}

// Answers with a void var and does nothing else.
void VelmoraEditor::handlePeint (NativeFunctionCompletion completion)
{
    completion ({});
}

juce::var VelmoraEditor::makeAboutInfo() const
{
    const auto standalone = processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone;

    auto about = std::make_unique<juce::DynamicObject>();
    about->setProperty ("version", productVersion);
    about->setProperty ("format", juce::AudioProcessor::getWrapperTypeDescription (processorRef.wrapperType));
    // A standalone build has no host to describe, so it reports "Standalone".
    about->setProperty ("host", standalone ? juce::String ("Standalone") : juce::String (juce::PluginHostType().getHostDescription()));
    about->setProperty ("os", juce::SystemStats::getOperatingSystemName());
    about->setProperty ("sampleRate", processorRef.getSampleRate());
    about->setProperty ("blockSize", processorRef.getBlockSize());
    about->setProperty ("latency", processorRef.getLatencySamples());

    return juce::var (about.release());
}

//==============================================================================
char16_t getAltGrCharacter (int scanCode, bool shift, platform::KeyboardLayout& layout)
{
    // A scan code outside 0..lastScanCode returns 0 before the layout is asked, so -1 or
    // lastScanCode + 1 never reach altGrCharacter.
    if (scanCode < 0 || scanCode > platform::KeyboardLayout::lastScanCode)
        return 0;

    const auto character = layout.altGrCharacter (scanCode, shift);
    // A lone surrogate half is not a character. Anything above 0xFFFF needs two UTF-16 units. Both
    // give 0, so 0x1F600 gives 0 while 0x20AC passes.
    const auto isSurrogate = character >= 0xD800 && character <= 0xDFFF;

    if (character < 0x20 || character > 0xFFFF || isSurrogate)
        return 0;

    return static_cast<char16_t> (character);
}

juce::String altGrAnswer (const juce::Array<juce::var>& arguments, platform::KeyboardLayout& layout)
{
    const bridge::Arguments args { arguments };

    // Index 0 holds the scan code and index 1 the shift flag. With fewer than two arguments the
    // answer is empty.
    if (! args.has (1))
        return {};

    const auto shift = args.boolean (1);
    const auto character = getAltGrCharacter (args.integer (0), shift, layout);

    // 0 means the key types nothing usable, which the page receives as an empty string.
    return character != 0 ? juce::String::charToString (static_cast<juce::juce_wchar> (character)) : juce::String();
}

bool openDestination (const juce::String& name)
{
    // The product page is read once and shared by the site branches.
    const auto productPage = site::productPage();

    if (name == "site")         return platform::openWithDesktop (productPage);
    if (name == "changelog")    return platform::openWithDesktop (productPage + "/changelog");
    if (name == "download")     return platform::openWithDesktop (productPage + "/download");
    if (name == "support")      return platform::openWithDesktop (site::supportMailLink());
    if (name == "manual")       return openManual();
    // The address comes from the last update result and is opened only if openUpdateDownload
    // accepts it.
    if (name == "update")       return openUpdateDownload (lastUpdateDownloadAddress());

    // Names compare exactly and case-sensitively, so "Site" or "" open nothing.
    return false;
}

// The checks short-circuit in order. No address means false without a check, and an address
// failing the site check is never handed to openWithDesktop.
bool openUpdateDownload (const std::optional<juce::String>& downloadAddress)
{
    // The address came from the network: only a plain address on the maker's own site is
    // handed to the desktop.
    return downloadAddress.has_value()
        && site::isSafeSiteAddress (*downloadAddress)
        && platform::openWithDesktop (*downloadAddress);
}

std::optional<juce::String> lastUpdateDownloadAddress()
{
    const auto last = UpdateChecker::getInstance().getLastResult();

    // A failed last check gives none, whatever its download field holds.
    if (! last.ok)
        return std::nullopt;

    return last.download;
}

juce::File installedManual()
{
    const auto folder = platform::programFilesFolder();

    // The empty File means there is no program-files folder. Returning the empty File makes
    // openManual fall back to the site.
    if (folder == juce::File())
        return {};

    // The folder names are fixed, so only a manual installed at exactly this path is found.
    return folder.getChildFile ("Tarnwell Forge").getChildFile ("Velmora").getChildFile ("Velmora-Manual.pdf");
}

} // namespace velmora
