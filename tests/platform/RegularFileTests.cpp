// A file made new and written through one descriptor: where it may be made, with which
// permission bits, and how its writes are checked.
#include <RegularFile.h>

#include "TemporaryFileWatch.h"
#include "UserFolderSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace testsupport;
using velmora::platform::NewFileStream;

namespace
{
    class NewFile : public TemporaryHome
    {
    protected:
        juce::File path() const     { return home.getChildFile ("new.json"); }
    };
}

// Nothing that stands at the path is written over or through: neither a file nor a link, even a
// dangling one whose end does not exist yet.
TEST_F (NewFile, IsMadeOnlyWhereNothingStands)
{
    writeFile (path(), "mine");
    {
        NewFileStream stream (path(), 0600, 16);
        EXPECT_FALSE (stream.openedOk());
        EXPECT_FALSE (stream.write ("x", 1));
        EXPECT_FALSE (stream.close());
    }
    EXPECT_EQ (contentsOf (path()), "mine");

    ASSERT_TRUE (path().deleteFile());
    ASSERT_TRUE (makeLink (path(), "elsewhere.json"));
    {
        NewFileStream stream (path(), std::nullopt, 16);
        EXPECT_FALSE (stream.openedOk());
    }
    EXPECT_FALSE (home.getChildFile ("elsewhere.json").exists());

    NewFileStream nowhere (juce::File(), 0600, 16);
    EXPECT_FALSE (nowhere.openedOk());
}

// The umask may only take bits away at creation; the bits asked for are then set exactly, before
// anything is written. Without bits to keep, the file is made as the framework makes one.
TEST_F (NewFile, HasExactlyTheBitsAskedForWhateverTheUmask)
{
    struct Case { mode_t umask; std::optional<int> asked; int expected; };

    for (const auto& c : { Case { 077, 0640, 0640 }, Case { 077, 0755, 0755 }, Case { 0777, 0600, 0600 },
                           Case { 022, 0400, 0400 }, Case { 022, std::nullopt, 0644 }, Case { 077, std::nullopt, 0600 } })
    {
        SCOPED_TRACE (testing::Message() << std::oct << "umask " << c.umask << ", asked " << c.asked.value_or (-1));
        {
            const ScopedUmask mask (c.umask);
            NewFileStream stream (path(), c.asked, 16);
            ASSERT_TRUE (stream.openedOk());
            EXPECT_EQ (permissionsOf (path()), c.expected) << std::oct << permissionsOf (path());
            EXPECT_TRUE (stream.writeText ("{}\n", false, false, "\r\n") && stream.close());
        }
        EXPECT_EQ (contentsOf (path()), "{}\r\n");
        EXPECT_EQ (permissionsOf (path()), c.expected);
        ASSERT_TRUE (path().deleteFile());
    }
}

// Writes of every size around the buffer's, as they fall: the file holds them all, in order.
TEST_F (NewFile, HoldsEveryByteWrittenThroughItsBuffer)
{
    std::string expected;
    {
        NewFileStream stream (path(), 0600, 7);
        ASSERT_TRUE (stream.openedOk());

        for (const size_t size : { 1, 6, 1, 7, 3, 20, 0, 5, 8, 2 })
        {
            std::string run;

            for (size_t i = 0; i < size; ++i)
                run += (char) ('a' + (expected.size() + i) % 26);

            EXPECT_TRUE (stream.write (run.data(), run.size()));
            expected += run;
            EXPECT_EQ (stream.getPosition(), (juce::int64) expected.size());
        }

        EXPECT_TRUE (stream.close());
        EXPECT_TRUE (stream.close());
    }
    EXPECT_EQ (contentsOf (path()), expected);
}

// As on a full disk: the failure is reported, by the write that meets it or at the latest by
// the close, and nothing more is written after it.
TEST_F (NewFile, AWriteThatFailsPartWayIsReported)
{
    const std::string text (5000, 'x');
    bool allWritten = true;
    {
        NewFileStream stream (path(), 0600, 1024);
        ASSERT_TRUE (stream.openedOk());
        {
            const FileSizeLimit limit (1500);
            ASSERT_TRUE (limit.isActive());

            for (size_t i = 0; i < text.size(); i += 100)
                allWritten = stream.write (text.data() + i, 100) && allWritten;

            allWritten = stream.close() && allWritten;
        }
        EXPECT_FALSE (stream.write ("x", 1));
        EXPECT_FALSE (stream.close());
    }
    EXPECT_FALSE (allWritten);
    EXPECT_LE (path().getSize(), 1500);
}
