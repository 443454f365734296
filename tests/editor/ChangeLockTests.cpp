// The lock a change of one of the user's files holds, and the folders made for it.
#include <ChangeLock.h>

#include "UserFolderSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using velmora::ChangeLock;
using namespace testsupport;

namespace
{
    class ChangeLockTest : public TemporaryHome {};
}

// The first change of a new user: several writers (two hosts, or an editor and another instance)
// find the folders missing and make them at the same moment. Each must go on when another has
// made a folder just before it, and make the rest.
TEST_F (ChangeLockTest, WritersMakingTheFoldersAtOnceAllTakeTheLock)
{
    constexpr int rounds = 30;
    constexpr int writers = 8;
    std::vector<std::string> refused;

    for (int round = 0; round < rounds; ++round)
    {
        auto folder = home.getChildFile ("round " + juce::String (round));

        for (const auto* name : { "config", "TarnwellForge", "Velmora", "a", "b", "c", "d", "e", "f", "g" })
            folder = folder.getChildFile (name);

        const auto dataFile = folder.getChildFile ("Data.json");
        std::promise<void> go;
        const auto goSeen = go.get_future().share();
        std::vector<std::future<bool>> held;

        for (int w = 0; w < writers; ++w)
        {
            held.push_back (std::async (std::launch::async, [&, goSeen]
            {
                goSeen.wait();
                const ChangeLock lock (dataFile);
                return lock.isHeld();
            }));
        }

        go.set_value();

        for (int w = 0; w < writers; ++w)
            if (! held[(size_t) w].get())
                refused.push_back ("round " + std::to_string (round) + ", writer " + std::to_string (w));

        EXPECT_TRUE (folder.isDirectory());
    }

    EXPECT_EQ (refused, std::vector<std::string> {});
}

// What stands in the way of a folder is not taken for one, and nothing is made beyond it.
TEST_F (ChangeLockTest, AFileWhereAFolderShouldBeRefusesTheLock)
{
    const auto inTheWay = home.getChildFile ("config");
    writeFile (inTheWay, "kept");

    EXPECT_FALSE (ChangeLock (inTheWay.getChildFile ("Velmora").getChildFile ("Data.json")).isHeld());
    EXPECT_EQ (contentsOf (inTheWay), "kept");
    EXPECT_EQ (namesIn (home), std::vector<std::string> { "config" });
}
