#include "UpdateFunctions.h"

#include "BridgeArguments.h"
#include "SettingsStore.h"

namespace velmora
{

juce::var makeUpdateState (UpdateChecker& checker)
{
    const auto last = checker.getLastResult();

    auto state = std::make_unique<juce::DynamicObject>();
    state->setProperty ("enabled", checker.isEnabled());
    state->setProperty ("checking", checker.isChecking());
    state->setProperty ("done", last.done);
    state->setProperty ("ok", last.ok);
    state->setProperty ("available", last.available);
    state->setProperty ("latest", last.version);
    state->setProperty ("date", last.date);
    state->setProperty ("notes", last.notes);
    state->setProperty ("error", last.error);

    // Before a check has finished in this process, the time of one made in an earlier process.
    state->setProperty ("checkedAt", last.done ? last.checkedAt : Settings::load().lastUpdateCheck);
    state->setProperty ("dismissed", checker.getDismissedVersion());

    // False while the switch shown has not reached the settings file, which the next host reads.
    state->setProperty ("switchSaved", checker.isSwitchSaved());
    return juce::var (state.release());
}

namespace updateFunctions
{
    void handleUpdateState (UpdateChecker& checker, const Arguments&, Completion completion)
    {
        completion (makeUpdateState (checker));
    }

    void handleUpdateEnable (UpdateChecker& checker, const Arguments& arguments, Completion completion)
    {
        // Read as every argument of the page is: juce::var's own conversion wraps a long digit
        // text around, so that "4294967296" would switch the check off.
        if (const bridge::Arguments args { arguments }; args.has (0))
            checker.setEnabled (args.boolean (0));

        completion (makeUpdateState (checker));
    }

    void handleUpdateCheck (UpdateChecker& checker, const Arguments&, Completion completion)
    {
        checker.checkIfDue (true);
        completion (makeUpdateState (checker));
    }

    void handleUpdateDismiss (UpdateChecker& checker, const Arguments& arguments, Completion completion)
    {
        checker.setDismissedVersion (bridge::Arguments { arguments }.text (0));
        completion (makeUpdateState (checker));
    }

    NativeFunction onModuleChecker (void (*handler) (UpdateChecker&, const Arguments&, Completion))
    {
        return [handler] (const Arguments& arguments, Completion completion)
        {
            handler (UpdateChecker::getInstance(), arguments, std::move (completion));
        };
    }
}

} // namespace velmora
