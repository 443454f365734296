// The editor's part in the automatic update check, without a display (so without a web view):
// the check it schedules when its page starts, once per editor, and nothing once it is gone.
// The module's checker holds a fresh successful result, so each automatic check hands that
// result to the listeners again instead of making a request: what the listener sees counts the
// checks, and nothing leaves the machine.
#include "UpdateTestSupport.h"

#include <VelmoraEditor.h>
#include <VelmoraProcessor.h>

#include <gtest/gtest.h>

using velmora::UpdateChecker;
using velmora::UpdateResult;
using namespace velmora::test;

namespace
{
    class EditorAutomaticCheck : public UpdateTestHome
    {
    protected:
        void SetUp() override
        {
            UpdateTestHome::SetUp();

            auto& checker = UpdateChecker::getInstance();
            checker.setEnabled (true);

            UpdateResult fresh;
            fresh.done = fresh.ok = true;
            fresh.version = "1.1.0";
            fresh.checkedAt = juce::Time::getCurrentTime().toISO8601 (true);
            checker.deliverResult (fresh, false);

            checker.addListener (&listener);
        }

        void TearDown() override
        {
            UpdateChecker::getInstance().removeListener (&listener);
            UpdateTestHome::TearDown();
        }

        velmora::VelmoraProcessor processor;
        RecordingListener listener;
    };
}

TEST_F (EditorAutomaticCheck, RunsFiveSecondsAfterThePageStartsOncePerEditor)
{
    auto editor = std::make_unique<velmora::VelmoraEditor> (processor);
    const auto startedAt = juce::Time::getMillisecondCounter();
    editor->markBooted();

    // The page reloaded and started again: no second check.
    pumpFor (1000);
    editor->markBooted();

    ASSERT_TRUE (pumpUntil ([&] { return ! listener.results.empty(); }, 15000));
    // JUCE's timer thread counts elapsed time in whole milliseconds per wake-up, so a one-shot
    // call may come a few milliseconds before its delay; a check that ran at once would not.
    EXPECT_GE ((int) (juce::Time::getMillisecondCounter() - startedAt), velmora::VelmoraEditor::autoCheckDelayMs - 50);

    pumpFor (6000);
    EXPECT_EQ (listener.results.size(), 1u);

    // A new editor schedules its own.
    editor = std::make_unique<velmora::VelmoraEditor> (processor);
    editor->markBooted();
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 2; }, 15000));
}

TEST_F (EditorAutomaticCheck, AnEditorClosedBeforeTheDelayMakesNoCheck)
{
    auto editor = std::make_unique<velmora::VelmoraEditor> (processor);
    editor->markBooted();
    pumpFor (500);
    editor.reset();

    pumpFor (7000);
    EXPECT_TRUE (listener.results.empty());
}
