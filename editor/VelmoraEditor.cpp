#include "VelmoraEditor.h"

#include "ResourceProvider.h"
#include "UpdateFunctions.h"

#include <WebEngine.h>

#if JUCE_WINDOWS
 #include <ApplicationData.h>
#endif

namespace velmora
{

namespace
{
    // The page reaches each relay by its parameter id; the kinds follow the parameters' types.
    constexpr const char* sliderIds[] { ParamIds::velmora, ParamIds::mix, ParamIds::pulsation,
                                        ParamIds::shimmer, ParamIds::lowCutHz, ParamIds::highCutHz };
    constexpr const char* toggleIds[] { ParamIds::bypass, ParamIds::lowCutOn, ParamIds::highCutOn };
    constexpr const char* comboIds[]  { ParamIds::latence, ParamIds::fondu, ParamIds::depart };

    const juce::Colour overlayBackground { 0xff2b2a26 };
    const juce::Colour overlayTitle      { 0xffffffea };
    const juce::Colour overlayText       { 0xffa8a5a0 };
}

//==============================================================================
bool VelmoraEditor::Navigateur::pageAboutToLoad (const juce::String& newURL)
{
    // The page only ever lives at the provider's root; a link or script that tries to take the
    // web view elsewhere (a page loaded from outside would get the native functions) is refused.
    return isOwnPage (newURL);
}

bool VelmoraEditor::Navigateur::isOwnPage (const juce::String& url)
{
    return url == getResourceProviderRoot();
}

bool VelmoraEditor::Navigateur::pageLoadHadNetworkError (const juce::String& errorInfo)
{
    if (onNetworkError != nullptr)
        onNetworkError (errorInfo);

    return false;
}

//==============================================================================
VelmoraEditor::BootOverlay::BootOverlay()
{
    addAndMakeVisible (reloadButton);
}

void VelmoraEditor::BootOverlay::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.fillAll (overlayBackground);

    const auto innerWidth = juce::jmax (0, w - 56);
    const auto innerHeight = juce::jmax (0, h - 56);
    const auto titleHeight = juce::jmin (innerHeight, 48);

    g.setColour (overlayTitle);
    g.setFont (juce::FontOptions (18.0f, juce::Font::bold));
    g.drawText (juce::String::fromUTF8 ("VELMORA \xe2\x80\x94 interface failed to start"),
                28, 28, innerWidth, titleHeight, juce::Justification::centred, true);

    g.setColour (overlayText);
    g.setFont (juce::FontOptions (13.0f));
    g.drawFittedText (message,
                      40, 28 + titleHeight,
                      juce::jmax (0, innerWidth - 24),
                      juce::jmax (0, juce::jmin (innerHeight - titleHeight, 150)),
                      juce::Justification::centredTop, 8);
}

void VelmoraEditor::BootOverlay::resized()
{
    reloadButton.setBounds (getWidth() / 2 - 90, getHeight() / 2 + 44, 180, 32);
}

//==============================================================================
VelmoraEditor::VelmoraEditor (VelmoraProcessor& p)
    : juce::AudioProcessorEditor (&p), processorRef (p)
{
    for (auto* id : sliderIds)
        sliderRelays.push_back (std::make_unique<juce::WebSliderRelay> (id));

    for (auto* id : comboIds)
        comboRelays.push_back (std::make_unique<juce::WebComboBoxRelay> (id));

    for (auto* id : toggleIds)
        toggleRelays.push_back (std::make_unique<juce::WebToggleButtonRelay> (id));

    // Without a display (a host probing for an editor on a headless machine) the web view's
    // helper process cannot start, and talking to it would end the host; the boot guard then
    // reports the page as not answering.
    if (! juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        webView = std::make_unique<Navigateur> (makeWebViewOptions());

        // The web view has just loaded its engine into the host's process, where it must stay
        // after this module unloads: the engine's own threads keep running in its code.
        platform::keepWebEngineLoaded();

        addAndMakeVisible (*webView);
        webView->onNetworkError = [this] (const juce::String& error) { logPageLoadFailure (error); };
    }

    UpdateChecker::getInstance().addListener (this);

    // Before the page can ask: while it shows a switch not yet saved, tries are under way.
    UpdateChecker::getInstance().resume();

    addChildComponent (overlay);
    overlay.reloadButton.onClick = [this] { reloadInterface(); };

    bootGuard.restart();
    startTimer (BootGuard::startingPeriodMs);

    createAttachments();

    if (webView != nullptr)
        webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    getConstrainer()->setFixedAspectRatio ((double) defaultWidth / (double) defaultHeight);
    setSize (defaultWidth, defaultHeight);
}

VelmoraEditor::~VelmoraEditor()
{
    stopTimer();
    UpdateChecker::getInstance().removeListener (this);
    processorRef.spectrumTap.active.store (false);
}

juce::WebBrowserComponent::Options VelmoraEditor::makeWebViewOptions()
{
    // Hidden while the failure overlay shows, but never unloaded: the page may still start.
    auto options = juce::WebBrowserComponent::Options{}.withNativeIntegrationEnabled()
                                                       .withKeepPageLoadedWhenBrowserIsHidden();

   #if JUCE_WINDOWS
    auto webView2 = juce::WebBrowserComponent::Options::WinWebView2{}.withStatusBarDisabled()
                                                                      .withBuiltInErrorPageDisabled();

    // Without a usable application-data folder the path would be relative to whatever folder
    // the host runs in; WebView2's own default is the better place then.
    if (const auto dataFolder = platform::velmoraDataFolder(); dataFolder != juce::File())
        webView2 = webView2.withUserDataFolder (dataFolder.getChildFile ("WebView2"));

    options = options.withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                     .withWinWebView2Options (webView2);
   #endif

    options = options.withResourceProvider ([] (const juce::String& path) { return getResource (path); });

    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom (*relay);

    for (auto& relay : comboRelays)
        options = options.withOptionsFrom (*relay);

    for (auto& relay : toggleRelays)
        options = options.withOptionsFrom (*relay);

    options = options.withOptionsFrom (controlParameterIndexReceiver)
                     .withEventListener ("velmoraUiError", [this] (const juce::var& payload) { handleUiError (payload); });

    for (auto& function : makeNativeFunctions())
        options = options.withNativeFunction (function.name, std::move (function.handler));

    return options;
}

void VelmoraEditor::createAttachments()
{
    auto& tree = processorRef.apvts;
    auto* undo = tree.undoManager;

    // The relay vectors were filled from the id tables in the same order.
    for (size_t i = 0; i < sliderRelays.size(); ++i)
        if (auto* parameter = tree.getParameter (sliderIds[i]))
            sliderAttachments.push_back (std::make_unique<juce::WebSliderParameterAttachment> (*parameter, *sliderRelays[i], undo));

    for (size_t i = 0; i < comboRelays.size(); ++i)
        if (auto* parameter = tree.getParameter (comboIds[i]))
            comboAttachments.push_back (std::make_unique<juce::WebComboBoxParameterAttachment> (*parameter, *comboRelays[i], undo));

    for (size_t i = 0; i < toggleRelays.size(); ++i)
        if (auto* parameter = tree.getParameter (toggleIds[i]))
            toggleAttachments.push_back (std::make_unique<juce::WebToggleButtonParameterAttachment> (*parameter, *toggleRelays[i], undo));
}

//==============================================================================
void VelmoraEditor::resized()
{
    overlay.setBounds (getLocalBounds());

    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void VelmoraEditor::setOverlayVisible (bool shouldBeVisible)
{
    // The web view is a native window, which draws over any component painted in the editor,
    // so it must go while the overlay shows, with its page still loaded: a page that starts late
    // still reaches markBooted, which brings the web view back. On Linux hiding the component
    // does not unmap its window, so the web view leaves the editor instead. WebView2 hides with
    // the component and, told to keep its page while hidden, does not unload it.
    if (webView != nullptr)
    {
       #if JUCE_LINUX
        if (shouldBeVisible)
            removeChildComponent (webView.get());
        else if (webView->getParentComponent() == nullptr)
            addAndMakeVisible (*webView, 0);
       #else
        webView->setVisible (! shouldBeVisible);
       #endif
    }

    overlay.setVisible (shouldBeVisible);

    if (shouldBeVisible)
        overlay.toFront (false);

    resized();
}

int VelmoraEditor::getControlParameterIndex (juce::Component&)
{
    return controlParameterIndexReceiver.getControlParameterIndex();
}

void VelmoraEditor::timerCallback()
{
    switch (bootGuard.tick())
    {
        case BootGuard::Tick::running:
            pushSpectrum();
            break;

        case BootGuard::Tick::failed:
            stopTimer();
            showBootFailure (startupFailureMessage());
            break;

        case BootGuard::Tick::waiting:
            break;
    }
}

void VelmoraEditor::pushSpectrum()
{
    if (webView == nullptr || ! isShowing())
        return;

    // The framework's rate, not the prepared one: it is what the host runs at right now.
    if (auto frame = spectrumFeed.nextFrame (processorRef.spectrumTap, processorRef.getSampleRate()))
        webView->emitEventIfBrowserIsVisible ("velmoraSpectre", juce::var (std::move (*frame)));
}

void VelmoraEditor::markBooted()
{
    bootGuard.markBooted();
    setOverlayVisible (false);
    processorRef.spectrumTap.active.store (true);
    startTimer (BootGuard::runningPeriodMs);

    // Once per editor, also when a reloaded page starts again; a closed editor's call does
    // nothing.
    if (! autoCheckScheduled)
    {
        autoCheckScheduled = true;

        juce::Timer::callAfterDelay (autoCheckDelayMs, [editor = juce::Component::SafePointer<VelmoraEditor> (this)]
        {
            if (editor != nullptr)
                UpdateChecker::getInstance().checkIfDue (false);
        });
    }
}

void VelmoraEditor::updateCheckFinished (const UpdateResult&)
{
    sendUpdateState();
}

void VelmoraEditor::updateStateChanged()
{
    sendUpdateState();
}

void VelmoraEditor::sendUpdateState()
{
    // Without a display no web view was made, and there is no page to tell.
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible ("velmoraUpdate", makeUpdateState (UpdateChecker::getInstance()));
}

void VelmoraEditor::reloadInterface()
{
    setOverlayVisible (false);
    bootGuard.restart();

    if (webView != nullptr)
        webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());

    startTimer (BootGuard::startingPeriodMs);
}

void VelmoraEditor::showBootFailure (const juce::String& text)
{
    writeDiagnostic ("boot guard: " + text);

    overlay.message = text;
    setOverlayVisible (true);
    overlay.repaint();
}

void VelmoraEditor::handleUiError (const juce::var& payload)
{
    showBootFailure (uiErrorMessage (payload));
}

void VelmoraEditor::logPageLoadFailure (const juce::String& errorText)
{
    writeDiagnostic ("page load failed: " + errorText);
}

std::optional<juce::WebBrowserComponent::Resource> VelmoraEditor::getResource (const juce::String& path)
{
    return velmora::getResource (path);
}

} // namespace velmora
