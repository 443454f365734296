// The desktop launcher: xdg-open from PATH, one argument, no shell, started and reaped without
// waiting for the opener to finish.
#include <Launcher.h>

#include "FakeOpener.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

using velmora::platform::openWithDesktop;
using testsupport::FakeOpener;

namespace
{
    // True when this process has no child left, running or unreaped.
    bool hasNoChildren()
    {
        return ::waitpid (-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
    }
}

TEST (Launcher, HandsEachTextToXdgOpenAsItsOnlyArgument)
{
    FakeOpener opener;
    const juce::File canary = opener.folder.getChildFile ("canary");
    const auto canaryPath = canary.getFullPathName();

    // Texts a shell would act on; each must arrive as it is and run nothing.
    const juce::StringArray texts {
        "https://127.0.0.1/products/velmora",
        "mailto:help@example.com?subject=Velmora%201.1.0",
        "/tmp/a folder/with spaces/Velmora-Manual.pdf",
        "https://127.0.0.1/$(touch " + canaryPath + ")",
        "https://127.0.0.1/`touch " + canaryPath + "`",
        "'; touch " + canaryPath + "; echo '",
        "\"quoted\" && touch " + canaryPath,
        juce::String::fromUTF8 ("caf\xc3\xa9 \xe2\x80\x94 r\xc3\xa9sum\xc3\xa9"),
    };

    for (const auto& text : texts)
        EXPECT_TRUE (openWithDesktop (text)) << text;

    ASSERT_TRUE (opener.waitForStarts ((size_t) texts.size()));

    std::vector<juce::StringArray> expected;

    for (const auto& text : texts)
        expected.push_back (juce::StringArray { text });

    // The opener runs detached, so starts may be recorded in any order.
    auto starts = opener.starts();
    auto byFirst = [] (const juce::StringArray& a, const juce::StringArray& b) { return a[0] < b[0]; };
    std::sort (starts.begin(), starts.end(), byFirst);
    std::sort (expected.begin(), expected.end(), byFirst);
    EXPECT_EQ (starts, expected);
    EXPECT_FALSE (canary.exists());
}

TEST (Launcher, OpensAnExecutableFileInsteadOfRunningIt)
{
    FakeOpener opener;
    const auto ran = opener.folder.getChildFile ("ran");
    const auto program = opener.folder.getChildFile ("tool.sh");
    program.replaceWithText ("#!/bin/sh\ntouch '" + ran.getFullPathName() + "'\n", false, false, "\n");
    program.setExecutePermission (true);

    EXPECT_TRUE (openWithDesktop (program.getFullPathName()));
    ASSERT_TRUE (opener.waitForStarts (1));
    EXPECT_EQ (opener.starts().front(), juce::StringArray { program.getFullPathName() });
    EXPECT_FALSE (ran.exists());
}

TEST (Launcher, ReturnsWhileTheOpenerStillRunsAndLeavesNoChildBehind)
{
    FakeOpener opener;
    const auto release = opener.folder.getChildFile ("release");
    const auto outcome = opener.folder.getChildFile ("outcome");

    // An opener that keeps a browser in the foreground: it goes on until the test releases it,
    // which the test can only do once the launch has returned.
    opener.setScript ("i=0\n"
                      "while [ ! -e '" + release.getFullPathName() + "' ] && [ $i -lt 200 ]; do /bin/sleep 0.05; i=$((i+1)); done\n"
                      "[ -e '" + release.getFullPathName() + "' ] && echo released > '" + outcome.getFullPathName() + "'\n"
                      "[ -e '" + release.getFullPathName() + "' ] || echo 'not released' > '" + outcome.getFullPathName() + "'\n");

    ASSERT_TRUE (hasNoChildren());
    EXPECT_TRUE (openWithDesktop ("https://127.0.0.1/download"));
    EXPECT_TRUE (hasNoChildren());

    release.create();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return outcome.existsAsFile(); }, 20000));
    EXPECT_EQ (outcome.loadFileAsString().trim(), "released");
}

TEST (Launcher, RefusesWhatItCannotStart)
{
    FakeOpener opener;

    // Read by the opener as an option, or nothing at all.
    const auto starts = opener.startsOf ([]
    {
        EXPECT_FALSE (openWithDesktop ({}));
        EXPECT_FALSE (openWithDesktop ("--help"));
        EXPECT_FALSE (openWithDesktop ("-x"));
    });

    EXPECT_TRUE (starts.empty());

    // An opener that cannot be executed, and none on PATH at all.
    opener.script().setExecutePermission (false);
    EXPECT_FALSE (openWithDesktop ("https://127.0.0.1/"));

    const auto path = juce::String (std::getenv ("PATH"));
    ::setenv ("PATH", opener.folder.getChildFile ("empty").getFullPathName().toRawUTF8(), 1);
    EXPECT_FALSE (openWithDesktop ("https://127.0.0.1/"));
    ::setenv ("PATH", path.toRawUTF8(), 1);
    EXPECT_TRUE (hasNoChildren());
}

TEST (Launcher, SkipsRelativeFoldersOnThePath)
{
    FakeOpener opener;

    // A relative PATH entry would resolve against whatever folder the host was started in.
    const auto path = juce::String (std::getenv ("PATH"));
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    opener.folder.setAsCurrentWorkingDirectory();
    ::setenv ("PATH", ".", 1);
    EXPECT_FALSE (openWithDesktop ("https://127.0.0.1/"));
    ::setenv ("PATH", path.toRawUTF8(), 1);
    previousFolder.setAsCurrentWorkingDirectory();
}
