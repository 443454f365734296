// The editor's part in the automatic update check, without a display (so without a web view):
// the check it schedules when its page starts, once per editor, and nothing once it is gone.
// The module's checker holds a fresh successful result, so each automatic check hands that
// result to the listeners again instead of making a request: what the listener sees counts the
// checks, and nothing leaves the machine.
#include "UpdateTestSupport.h"

#include <VelmoraEditor.h>
#include <VelmoraProcessor.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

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

    // Twins armed just before and just after the page starts: the check comes after the first,
    // so not sooner than 5 s after the start, and before the second, so not later.
    const auto due = armTwin (velmora::VelmoraEditor::autoCheckDelayMs);
    editor->markBooted();
    const auto dueJustAfter = armTwin (velmora::VelmoraEditor::autoCheckDelayMs);
    std::vector<std::pair<bool, bool>> twinsHadRun;
    listener.onResult = [&twinsHadRun, due, dueJustAfter] (const UpdateResult&) { twinsHadRun.emplace_back (*due, *dueJustAfter); };

    // The page reloaded and started again: no second check. Armed just after that start, this
    // twin runs no earlier than a check it would have scheduled.
    pumpFor (1000);
    editor->markBooted();
    const auto dueAfterRestart = armTwin (velmora::VelmoraEditor::autoCheckDelayMs);

    ASSERT_TRUE (pumpUntil ([&] { return ! listener.results.empty(); }, 15000));
    EXPECT_EQ (twinsHadRun, (std::vector<std::pair<bool, bool>> { { true, false } }))
        << "the check ran before its delay (first false) or after it (second true)";

    ASSERT_TRUE (pumpUntil ([&] { return *dueAfterRestart; }, 15000));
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
    const auto due = armTwin (velmora::VelmoraEditor::autoCheckDelayMs);
    pumpFor (500);
    editor.reset();

    // Once the twin armed after the page's start has run, so has the editor's delayed call.
    ASSERT_TRUE (pumpUntil ([&] { return *due; }, 15000));
    EXPECT_TRUE (listener.results.empty());
}
