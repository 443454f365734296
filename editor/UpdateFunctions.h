#pragma once

#include "UpdateChecker.h"

#include <functional>

namespace velmora
{

/** The update check as the page sees it, built afresh for every call. The download address is
    not part of it: the page opens it through "velmoraOpen" with "update". */
juce::var makeUpdateState (UpdateChecker& checker);

/** The page's four update functions. Each completes exactly once, before it returns, with the
    state as it is after its own effect. */
namespace updateFunctions
{
    using Arguments = juce::Array<juce::var>;
    using Completion = std::function<void (juce::var)>;

    void handleUpdateState (UpdateChecker&, const Arguments&, Completion);

    /** Sets and saves the automatic-check switch; without an argument nothing changes. */
    void handleUpdateEnable (UpdateChecker&, const Arguments&, Completion);

    /** Starts a check unless one is running, whatever the switch and the last result. */
    void handleUpdateCheck (UpdateChecker&, const Arguments&, Completion);

    /** Remembers the version the page no longer announces ("" without an argument). */
    void handleUpdateDismiss (UpdateChecker&, const Arguments&, Completion);

    /** The bridge's form of a native function (juce::WebBrowserComponent::NativeFunction). */
    using NativeFunction = std::function<void (const Arguments&, Completion)>;

    /** One of the functions above as the bridge registers it: acting on the module's checker,
        whichever editor's page calls it. */
    NativeFunction onModuleChecker (void (*handler) (UpdateChecker&, const Arguments&, Completion));
}

} // namespace velmora
