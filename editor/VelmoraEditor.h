#pragma once

#include "BootGuard.h"
#include "ScriptBridge.h"
#include "SpectrumAnalyser.h"
#include "UpdateChecker.h"

#include <VelmoraProcessor.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>
#include <vector>

namespace velmora
{

/** The plug-in's window: one web view showing the page compiled into the module, bound to the
    host parameters through JUCE's relays and attachments. The page must call "velmoraInit"
    within six seconds of each load, or a failure overlay with a "Reload interface" button
    takes its place. Everything here runs on the message thread. */
class VelmoraEditor : public juce::AudioProcessorEditor,
                      private juce::Timer,
                      private UpdateChecker::Listener
{
public:
    explicit VelmoraEditor (VelmoraProcessor&);
    ~VelmoraEditor() override;

    void resized() override;
    int getControlParameterIndex (juce::Component&) override;

    /** The page has answered; called first by every "velmoraInit". */
    void markBooted();

    /** Loads the page again and restarts the boot guard: the action of "Reload interface". */
    void reloadInterface();

    /** Shows the failure overlay with this text, and writes it to the standard error stream. */
    void showBootFailure (const juce::String& text);

    /** The page's "velmoraUiError" event. */
    void handleUiError (const juce::var& payload);

    /** The web view's network error while loading. */
    void logPageLoadFailure (const juce::String& errorText);

    /** One spectrum frame to the page, while the web view exists and the window shows. */
    void pushSpectrum();

    static std::optional<juce::WebBrowserComponent::Resource> getResource (const juce::String& path);

    /** The page's native functions, in the order they are registered; each answers its call
        exactly once, before it returns. They need no web view, so they can be called directly. */
    std::vector<NamedNativeFunction> makeNativeFunctions();

    /** The web view; it refuses to leave the page served from the module. */
    struct Navigateur : public juce::WebBrowserComponent
    {
        explicit Navigateur (const Options& options) : juce::WebBrowserComponent (options) {}

        bool pageAboutToLoad (const juce::String& newURL) override;

        /** True only for the page served from the module: the resource provider's root. */
        static bool isOwnPage (const juce::String& url);
        bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

        std::function<void (const juce::String&)> onNetworkError;
    };

    /** Full-window panel shown in place of a page that did not start or hit an error. */
    struct BootOverlay : public juce::Component
    {
        BootOverlay();

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::TextButton reloadButton { "Reload interface" };
        juce::String message;
    };

    /** How long after the page has started its automatic update check runs. */
    static constexpr int autoCheckDelayMs = 5000;

    /** Size limits and ratio of the window. */
    static constexpr int defaultWidth = 440, defaultHeight = 760;
    static constexpr int minWidth = 330, minHeight = 510;
    static constexpr int maxWidth = 880, maxHeight = 1360;

private:
    void timerCallback() override;
    void updateCheckFinished (const UpdateResult&) override;
    void updateStateChanged() override;
    void sendUpdateState();

    juce::WebBrowserComponent::Options makeWebViewOptions();

    void handleInit (NativeFunctionCompletion);
    static void handleClipboard (NativeFunctionCompletion);
    static void handleAltGr (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);
    void handleLatency (NativeFunctionCompletion);
    static void handleOpen (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);
    void handleAbout (NativeFunctionCompletion);
    static void handlePeint (NativeFunctionCompletion);
    juce::var makeAboutInfo() const;

    // Presets and MIDI learn (PresetMidiFunctions.cpp).
    void handleSetPresetName (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);
    static void handleSaveUserPreset (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);
    static void handleDeleteUserPreset (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);
    void handleApplyPreset (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);
    void handleMidiLearn (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);
    void handleMidiForget (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);
    void handleMidiState (NativeFunctionCompletion);
    void handleMidiDevices (const juce::Array<juce::var>& arguments, NativeFunctionCompletion);

    void createAttachments();
    void setOverlayVisible (bool);

    VelmoraProcessor& processorRef;

    std::vector<std::unique_ptr<juce::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<juce::WebComboBoxRelay>> comboRelays;
    std::vector<std::unique_ptr<juce::WebToggleButtonRelay>> toggleRelays;
    juce::WebControlParameterIndexReceiver controlParameterIndexReceiver;

    std::unique_ptr<Navigateur> webView;

    std::vector<std::unique_ptr<juce::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::WebComboBoxParameterAttachment>> comboAttachments;
    std::vector<std::unique_ptr<juce::WebToggleButtonParameterAttachment>> toggleAttachments;

    BootOverlay overlay;
    BootGuard bootGuard;
    SpectrumFeed spectrumFeed;
    bool autoCheckScheduled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmoraEditor)
};

} // namespace velmora
