// On Linux the plug-in's files go under the user's config folder, found through HOME.
#include <ApplicationData.h>

#include "UserFolderSupport.h"

#include <gtest/gtest.h>

using testsupport::TemporaryHome;

TEST_F (TemporaryHome, RoamingFolderIsTheConfigFolderUnderHome)
{
    EXPECT_EQ (velmora::platform::roamingApplicationDataFolder(), home.getChildFile (".config"));
}

TEST_F (TemporaryHome, VelmoraFolderSitsInTheMakersFolderAndIsNotCreated)
{
    const auto folder = velmora::platform::velmoraDataFolder();
    EXPECT_EQ (folder, home.getChildFile (".config/TarnwellForge/Velmora"));
    EXPECT_FALSE (folder.exists());
}

// JUCE would make "/.config" of an empty HOME, a folder under the working folder of a relative
// one, and never finish resolving "~"; none of them is the user's folder.
TEST_F (TemporaryHome, NoFolderWithoutAnAbsoluteHome)
{
    for (const char* value : { (const char*) nullptr, "", "relative/home", "~", "~/x" })
    {
        SCOPED_TRACE (value == nullptr ? "unset" : value);
        setHome (value);
        EXPECT_EQ (velmora::platform::roamingApplicationDataFolder(), juce::File());
        EXPECT_EQ (velmora::platform::velmoraDataFolder(), juce::File());
    }
}
