// On Linux the plug-in's files go under the user's config folder, found through HOME.
#include <ApplicationData.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    class TemporaryHome : public testing::Test
    {
    protected:
        void SetUp() override
        {
            if (const char* home = std::getenv ("HOME"))
                previousHome = home;

            home = juce::File::createTempFile ("velmora-home");
            ASSERT_TRUE (home.createDirectory());
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        }

        void TearDown() override
        {
            if (previousHome.has_value())
                ::setenv ("HOME", previousHome->c_str(), 1);
            else
                ::unsetenv ("HOME");

            home.deleteRecursively();
        }

        juce::File home;
        std::optional<std::string> previousHome;
    };
}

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
