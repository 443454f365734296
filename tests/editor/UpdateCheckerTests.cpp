// The update checker against real requests to a server on 127.0.0.1: what it asks for, how it
// reads every kind of answer, how it follows redirects, when it gives up, how it reuses a
// result, what it records in the settings file, and how it ends while a request hangs.
#include "BrokenAnswers.h"
#include "ChangeLockSupport.h"
#include "ChildProcessSupport.h"
#include "LoopbackHttpServer.h"
#include "UpdateTestSupport.h"

#include <ChangeLock.h>
#include <SettingsStore.h>
#include <UpdateChecker.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using velmora::UpdateChecker;
using velmora::UpdateResult;
using namespace velmora::test;
using Reply = LoopbackHttpServer::Reply;

namespace
{
    // Copies the string's UTF-8 bytes without a terminating zero, because getNumBytesAsUTF8 counts
    // only the encoded characters. An empty string therefore gives an empty block, which the rows
    // use as an empty answer.
    juce::MemoryBlock bytesOf (const juce::String& text)
    {
        return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
    }

    // Takes the C string's bytes as they stand, up to its first zero byte. Bytes above 127 pass
    // through without any conversion, but a zero byte can never be part of the result: rows that
    // need one add it with bytesFrom and joined.
    juce::MemoryBlock rawBytes (const char* bytes)
    {
        return { bytes, std::strlen (bytes) };
    }

    /** Serves whatever body the test sets last, for the announcement's path only. */
    class AnnouncementServer
    {
    public:
        // Answers only the announcement's path. Anything else gets a 404 plain-text page, so a
        // checker that asks for the wrong path fails its check instead of reading the test's body.
        AnnouncementServer()
            : server ([this] (const LoopbackHttpServer::Request& request)
                      {
                          if (request.path() != "/updates/velmora/latest-win.json")
                              return LoopbackHttpServer::reply (404, "no such page", "text/plain");

                          // The handler and serve() both touch current, and serve() is called from
                          // the test while the server may be answering. The lock keeps a reply
                          // from being read half replaced.
                          const std::lock_guard<std::mutex> guard (mutex);
                          // Returns a copy made under the lock. Until serve() is first called,
                          // this is a default-constructed Reply.
                          return current;
                      })
        {
        }

        // Takes the reply by value and moves it in, so every later request gets this reply until
        // the next call. A request already being answered keeps the copy it took.
        void serve (Reply reply)
        {
            const std::lock_guard<std::mutex> guard (mutex);
            current = std::move (reply);
        }

        // Shorthand for a 200 answer whose body is the text's UTF-8 bytes.
        void serveJson (const juce::String& body)   { serve (LoopbackHttpServer::reply (200, bytesOf (body))); }

        std::mutex mutex;
        Reply current;
        // Declared after mutex and current, so it is constructed after them and destroyed before
        // them. The handler it calls can never reach a mutex or reply that is already gone.
        LoopbackHttpServer server;
    };

    // Every checker made here shares the fixture's manual clock and recording listener. Time
    // stamps and the freshness of results therefore move only when a test calls clock.advance.
    class UpdateCheckerTest : public UpdateTestHome
    {
    protected:
        // The limit bounds a whole check, not one read. The drip-feeding test passes a short one
        // to reach it quickly. The listener is added before any check can start, so no result is
        // missed.
        std::unique_ptr<UpdateChecker> makeChecker (const juce::String& root, int overallLimitMs = UpdateChecker::defaultOverallLimitMs)
        {
            auto checker = std::make_unique<UpdateChecker> (root, clock.function(), overallLimitMs);
            checker->addListener (&listener);
            return checker;
        }

        /** Starts a check and waits for its result. */
        UpdateResult check (UpdateChecker& checker, bool force = true)
        {
            // Counts results before starting, so a result left by an earlier check in the same
            // test is not taken for this one.
            const auto before = listener.results.size();
            // With force true the check runs whatever the switch and however fresh the last
            // result. The reuse tests pass false to reach the cached path.
            checker.checkIfDue (force);
            // Results arrive through the message loop, which pumpUntil runs for up to 20 seconds.
            EXPECT_TRUE (pumpUntil ([&] { return listener.results.size() > before; }, 20000)) << "no result arrived";
            // Falls back to a default result when nothing arrived, so the caller's comparisons
            // fail on empty fields instead of reading past an empty vector.
            return listener.results.empty() ? UpdateResult() : listener.results.back();
        }

        ManualClock clock;
        RecordingListener listener;
    };

    // One served body with every field the check's result should hold. Failed rows expect an empty
    // download, and rows without date or notes expect empty strings.
    struct AnnouncementCase
    {
        const char* name;
        juce::MemoryBlock body;
        bool ok, available;
        juce::String version, error, download, date, notes;
    };
}

//==============================================================================
TEST (ParseVersion, ReadsOneToThreePartsAndRefusesEverythingElse)
{
    // For rows that must fail, major, minor and patch are left out and so are zero. Only the
    // untouched parts array is checked for them.
    struct Row { const char* text; bool ok; int major, minor, patch; };

    // Each part may be at most 1000000, so "1000001" is refused. Leading zeros, one leading v or
    // V, and surrounding ASCII white space are accepted. A fourth part, an empty part, a suffix
    // and inner spaces are all refused.
    const Row rows[] {
        { "1000000.0.0", true, 1000000, 0, 0 },
        { "1000001", false },
        { "1.", false },
        { "v", false },
        { "V2", true, 2, 0, 0 },
        { "v1.2.3", true, 1, 2, 3 },
        { "1.2-beta", false },
        { "01.02", true, 1, 2, 0 },
        { "\t3.4.5 ", true, 3, 4, 5 },
        { " \n\v\f\r7\r\n", true, 7, 0, 0 },
        { "1.1.0.1", false },
        { "1..2", false },
        { ".1", false },
        { "", false },
        { "   ", false },
        { "v.1", false },
        { "1 .2", false },
        { "99999999999999999999", false },
        // Bytes above 127 are neither digits nor white space: a no-break space, a stray byte.
        { "\xc2\xa0" "1.2", false },
        { "1.2\xff", false },
        { "\xff", false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("text: \"") + row.text + "\"");
        // Preset to -1 so a failed parse can be shown to leave the caller's parts unchanged.
        int parts[3] { -1, -1, -1 };
        EXPECT_EQ (velmora::parseVersion (row.text, parts), row.ok);

        if (row.ok)
        {
            EXPECT_EQ (parts[0], row.major);
            EXPECT_EQ (parts[1], row.minor);
            EXPECT_EQ (parts[2], row.patch);
        }
        else
        {
            // Only the first part is checked after a failure. It is enough to see that nothing was
            // written before the refusal.
            EXPECT_EQ (parts[0], -1) << "a failed parse leaves the parts alone";
        }
    }
}

//==============================================================================
TEST_F (UpdateCheckerTest, ReadsEveryKindOfAnnouncement)
{
    AnnouncementServer site;
    const auto root = site.server.root();
    const auto fallback = root + "products/velmora/download";
    // Two halves of different letters: a cut at exactly 400 keeps 250 n and 150 N. A cut at any
    // other length gives a different string.
    const auto notes500 = juce::String::repeatedString ("n", 250) + juce::String::repeatedString ("N", 250);
    // 6 + 39 = 45 characters. Cut to 40, it is "1.2.3-" and 34 x's, still a suffixed version, so
    // the row expects refusal with the cut text.
    const auto longVersion = "1.2.3-" + juce::String::repeatedString ("x", 39);
    // 5 + 35 + 5 = 45 characters. Cut to 40, only "1.2.3" and 35 spaces remain, which trim to a
    // readable version. This shows the cut comes before the trim.
    const auto paddedVersion = "1.2.3" + juce::String::repeatedString (" ", 35) + "beta1";

    // Writes the little-endian byte-order mark FF FE and then each UTF-16 code unit with
    // writeShort, which writes the low byte first. No terminating zero unit is added.
    auto utf16 = [] (const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeByte ((char) 0xff);
        out.writeByte ((char) 0xfe);

        for (auto p = text.toUTF16(); ! p.isEmpty(); ++p)
            out.writeShort ((short) *p);

        return block;
    };

    // Fifty thousand opening brackets and nothing else: nesting far deeper than any answer. The
    // row expects the plain parse failure, not a crash.
    juce::MemoryBlock nested;
    nested.setSize (50000);
    nested.fillWith ('[');

    // The three-byte UTF-8 mark before an otherwise plain object. The row expects the mark to be
    // skipped and the version read.
    const auto withUtf8Mark = rawBytes ("\xef\xbb\xbf{\"version\": \"1.3.0\"}");

    // As many members as the read cap lets in: far fewer than the screen's bounds allow, so the
    // parser's searches through them stay short, and the answer reads as any other.
    juce::MemoryOutputStream tinyKeys;
    // Starts the object with a readable version, so the answer counts as a success only if the
    // parser gets through all the keys that follow.
    tinyKeys << "{\"version\": \"1.2.0\"";

    // Appends members of the form ,"i":0 until the text reaches 60000 bytes. That stays under the
    // read cap, which the 60 KB and 80 KB rows below place between those sizes.
    for (int i = 0; tinyKeys.getDataSize() < 60000; ++i)
        tinyKeys << ",\"" << i << "\":0";

    tinyKeys << "}";

    // A download off the site, in another letter case, not a string, or missing falls back to the
    // site's download page. Date and notes are cut to 40 and 400 characters but never trimmed. A
    // failed check keeps the version text it refused but no download.
    const AnnouncementCase cases[] {
        { "newer", bytesOf ("{\"version\": \"1.1.1\"}"), true, true, "1.1.1", "", fallback, "", "" },
        { "same", bytesOf ("{\"version\": \"1.1.0\"}"), true, false, "1.1.0", "", fallback, "", "" },
        { "older with V", bytesOf ("{\"version\": \"V1.0.9\"}"), true, false, "V1.0.9", "", fallback, "", "" },
        { "whole number", bytesOf ("{\"version\": 2}"), true, true, "2", "", fallback, "", "" },
        { "decimal number", bytesOf ("{\"version\": 1.2}"), true, true, "1.2", "", fallback, "", "" },
        { "trimmed", bytesOf ("{\"version\": \" \\t1.2.3 \\r\\n\"}"), true, true, "1.2.3", "", fallback, "", "" },
        { "four parts", bytesOf ("{\"version\": \"1.1.0.1\"}"), false, false, "1.1.0.1", "version unreadable: 1.1.0.1", "", "", "" },
        { "suffixed", bytesOf ("{\"version\": \"1.2-beta\"}"), false, false, "1.2-beta", "version unreadable: 1.2-beta", "", "", "" },
        { "missing version", bytesOf ("{\"date\": \"2026-03-01\"}"), false, false, "", "version unreadable: ", "", "", "" },
        { "45 characters, cut then refused", bytesOf ("{\"version\": \"" + longVersion + "\"}"), false, false,
          longVersion.substring (0, 40), "version unreadable: " + longVersion.substring (0, 40), "", "", "" },
        { "45 characters, cut then read", bytesOf ("{\"version\": \"" + paddedVersion + "\"}"), true, true,
          paddedVersion.substring (0, 40), "", fallback, "", "" },
        { "date and notes cut, not trimmed",
          bytesOf ("{\"version\": \"1.2.0\", \"date\": \" " + juce::String::repeatedString ("d", 45) + "\", \"notes\": \"" + notes500 + "\"}"),
          true, true, "1.2.0", "", fallback, " " + juce::String::repeatedString ("d", 39), notes500.substring (0, 400) },
        { "download on the site", bytesOf ("{\"version\": \"1.2.0\", \"download\": \"" + root + "get/1.2.0\"}"),
          true, true, "1.2.0", "", root + "get/1.2.0", "", "" },
        { "download elsewhere", bytesOf ("{\"version\": \"1.2.0\", \"download\": \"https://elsewhere.example/velmora\"}"),
          true, true, "1.2.0", "", fallback, "", "" },
        { "download in other letter case", bytesOf ("{\"version\": \"1.2.0\", \"download\": \"" + root.toUpperCase() + "x\"}"),
          true, true, "1.2.0", "", fallback, "", "" },
        { "download number", bytesOf ("{\"version\": \"1.2.0\", \"download\": 7}"), true, true, "1.2.0", "", fallback, "", "" },
        { "windows empty, win_x64 on the site",
          bytesOf ("{\"version\": \"1.2.0\", \"download\": {\"windows\": \"\", \"win_x64\": \"" + root + "x\"}}"),
          true, true, "1.2.0", "", root + "x", "", "" },
        { "windows first", bytesOf ("{\"version\": \"1.2.0\", \"download\": {\"windows\": \"" + root + "w\", \"win_x64\": \"" + root + "x\"}}"),
          true, true, "1.2.0", "", root + "w", "", "" },
        { "windows elsewhere does not fall back to win_x64",
          bytesOf ("{\"version\": \"1.2.0\", \"download\": {\"windows\": \"https://elsewhere.example/\", \"win_x64\": \"" + root + "x\"}}"),
          true, true, "1.2.0", "", fallback, "", "" },
        { "neither key", bytesOf ("{\"version\": \"1.2.0\", \"download\": {\"mac\": \"" + root + "m\"}}"),
          true, true, "1.2.0", "", fallback, "", "" },
        // A value with no text form counts as missing: none of the parser's object addresses or
        // "[Array]" reaches the page.
        { "version an object", bytesOf ("{\"version\": {\"major\": 2}}"), false, false, "", "version unreadable: ", "", "", "" },
        { "version an array", bytesOf ("{\"version\": [1, 2, 0]}"), false, false, "", "version unreadable: ", "", "", "" },
        { "date and notes an object and an array",
          bytesOf ("{\"version\": \"1.2.0\", \"date\": {\"day\": 1}, \"notes\": [\"one\", \"two\"]}"),
          true, true, "1.2.0", "", fallback, "", "" },
        { "date and notes numbers keep their text form", bytesOf ("{\"version\": \"1.2.0\", \"date\": 20260301, \"notes\": 1.5}"),
          true, true, "1.2.0", "", fallback, "20260301", "1.5" },
        { "windows an object, win_x64 on the site",
          bytesOf ("{\"version\": \"1.2.0\", \"download\": {\"windows\": {\"url\": \"" + root + "w\"}, \"win_x64\": \"" + root + "x\"}}"),
          true, true, "1.2.0", "", root + "x", "", "" },
        { "empty array", bytesOf ("[]"), false, false, "", "not a JSON object", "", "", "" },
        { "scalar", bytesOf ("\"1.2.0\""), false, false, "", "not a JSON object", "", "", "" },
        { "empty body", {}, false, false, "", "empty answer", "", "", "" },
        { "white space only", bytesOf (" \r\n\t "), false, false, "", "empty answer", "", "", "" },
        { "invalid JSON", bytesOf ("{\"version\": \"1.2.0\""), false, false, "", "not a JSON object", "", "", "" },
        { "60 KB", bytesOf ("{\"version\": \"1.2.0\", \"notes\": \"" + juce::String::repeatedString ("n", 60000) + "\"}"),
          true, true, "1.2.0", "", fallback, "", juce::String::repeatedString ("n", 400) },
        { "80 KB, cut by the read cap", bytesOf ("{\"version\": \"1.2.0\", \"notes\": \"" + juce::String::repeatedString ("n", 80000) + "\"}"),
          false, false, "", "not a JSON object", "", "", "" },
        { "UTF-8 byte-order mark", withUtf8Mark, true, true, "1.3.0", "", fallback, "", "" },
        { "UTF-16 byte-order mark", utf16 (juce::String::fromUTF8 ("{\"version\": \"1.4.0\", \"notes\": \"caf\xc3\xa9\"}")),
          true, true, "1.4.0", "", fallback, "", juce::String::fromUTF8 ("caf\xc3\xa9") },
        { "50,000 nested brackets", nested, false, false, "", "not a JSON object", "", "", "" },
        { "60 KB of tiny keys", bytesOf (tinyKeys.toString()), true, true, "1.2.0", "", fallback, "", "" },
        // Numbers that would overflow inside the framework's parser are read safely.
        { "30-digit number", bytesOf ("{\"version\": \"1.2.0\", \"size\": 123456789012345678901234567890}"),
          true, true, "1.2.0", "", fallback, "", "" },
        { "12-digit exponent", bytesOf ("{\"version\": \"1.2.0\", \"size\": 1e123456789012}"),
          true, true, "1.2.0", "", fallback, "", "" },
    };

    // One checker serves every row. Each check is forced, so the last row's result never stands in
    // for the next row's.
    auto checker = makeChecker (root);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Set before the check starts, so the request of this row can only see this row's body.
        site.serve (LoopbackHttpServer::reply (200, c.body));
        const auto result = check (*checker);

        EXPECT_TRUE (result.done);
        EXPECT_EQ (result.ok, c.ok);
        EXPECT_EQ (result.available, c.available);
        EXPECT_EQ (result.version, c.version);
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.download, c.download);
        EXPECT_EQ (result.date, c.date);
        EXPECT_EQ (result.notes, c.notes);
        // The manual clock never moves in this loop, so every row's stamp equals the clock's one
        // instant.
        EXPECT_EQ (result.checkedAt, clock.now().toISO8601 (true));
    }
}

// Only download addresses the page's update destination accepts are kept. Each refused address
// falls back to the site's download page, while the check itself still succeeds.
TEST_F (UpdateCheckerTest, KeepsOnlyADownloadAddressThePageCanOpen)
{
    AnnouncementServer site;
    const auto root = site.server.root();
    const auto fallback = root + "products/velmora/download";
    auto checker = makeChecker (root);

    // On the site, but with characters that would need quoting somewhere on their way to the
    // browser: the page's "update" destination refuses them, so the checker does not keep them.
    const juce::String refused[] {
        // Parentheses, a semicolon, an exclamation mark, an asterisk, an apostrophe, a space and a
        // percent sign not followed by two hex digits. Each lies on the site, so only its
        // characters can cause the refusal.
        root + "get/velmora(1.2.0)",
        root + "get;1.2.0",
        root + "get/1.2.0!",
        root + "get/*",
        root + "get/velmora'1.2.0",
        root + "get/a b",
        root + "get/%zz",
    };

    for (const auto& address : refused)
    {
        SCOPED_TRACE (address);

        // The same address as a plain string and under the windows key, so both ways of reading a
        // download go through the same screen.
        for (const auto& body : { "{\"version\": \"1.2.0\", \"download\": \"" + address + "\"}",
                                  "{\"version\": \"1.2.0\", \"download\": {\"windows\": \"" + address + "\"}}" })
        {
            site.serveJson (body);
            const auto result = check (*checker);
            EXPECT_TRUE (result.ok);
            EXPECT_EQ (result.download, fallback);
        }
    }

    // A plain one is kept as announced.
    site.serveJson ("{\"version\": \"1.2.0\", \"download\": \"" + root + "get/velmora-1.2.0_x64.exe?from=1.1.0&os=win#now\"}");
    // Hyphens, underscores, dots, a query with ? & and =, and a fragment with # all pass, and the
    // address is kept exactly as announced.
    EXPECT_EQ (check (*checker).download, root + "get/velmora-1.2.0_x64.exe?from=1.1.0&os=win#now");
}

// The status is not what fails the check: the HTML body is read like any other answer and fails as
// JSON.
TEST_F (UpdateCheckerTest, AnErrorPageIsReadAsAnAnswer)
{
    AnnouncementServer site;
    site.serve (LoopbackHttpServer::reply (404, "<html><body>Not here</body></html>", "text/html"));
    auto checker = makeChecker (site.server.root());

    const auto result = check (*checker);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "not a JSON object");
}

//==============================================================================
namespace
{
    /** Bytes laid right before a page that may not be read, so that reading even one byte past
        them ends the test program. */
    class BytesBeforeAGuardPage
    {
    public:
        // Maps whole pages for the bytes plus one more page, makes that last page unreadable, and
        // copies the bytes so they end exactly where it begins. With 4096-byte pages and 5000
        // bytes: two pages for the bytes, three mapped, guard at 8192, start at 3192.
        explicit BytesBeforeAGuardPage (const juce::MemoryBlock& bytes)
        {
            const auto page = (size_t) ::sysconf (_SC_PAGESIZE);
            // Rounds up. An empty block needs zero pages, so only the guard page is mapped and
            // start points at its first byte: any read at all faults.
            const auto pagesForBytes = (bytes.getSize() + page - 1) / page;
            mappedSize = (pagesForBytes + 1) * page;
            mapping = ::mmap (nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

            // On failure ready stays false and the destructor has nothing to unmap. The test's
            // ASSERT on isReady then stops the row.
            if (mapping == MAP_FAILED)
            {
                mapping = nullptr;
                return;
            }

            auto* guard = static_cast<char*> (mapping) + pagesForBytes * page;

            // If the guard cannot be set, the mapping is still unmapped by the destructor, but
            // ready stays false.
            if (::mprotect (guard, page, PROT_NONE) != 0)
                return;

            // Aligning the bytes to the guard's start means the first byte past the last one given
            // is the first unreadable byte.
            start = guard - bytes.getSize();

            // Skipped for an empty block, whose data pointer need not point anywhere.
            if (! bytes.isEmpty())
                std::memcpy (start, bytes.getData(), bytes.getSize());

            ready = true;
        }

        ~BytesBeforeAGuardPage()
        {
            if (mapping != nullptr)
                ::munmap (mapping, mappedSize);
        }

        bool isReady() const noexcept       { return ready; }
        // Null unless the constructor reached its end. Callers check isReady first.
        const void* data() const noexcept   { return start; }

    private:
        void* mapping = nullptr;
        size_t mappedSize = 0;
        char* start = nullptr;
        bool ready = false;

        // Copying would unmap the same pages twice, once in each copy's destructor.
        JUCE_DECLARE_NON_COPYABLE (BytesBeforeAGuardPage)
    };

    /** The text's UTF-16 code units, in the byte order asked for, after their byte-order mark
        unless told otherwise. */
    juce::MemoryBlock utf16Bytes (const juce::String& text, bool bigEndian, bool withMark = true)
    {
        // Unlike the lambda above, this one picks either byte order and can leave out the mark.
        // That lets pieces be joined around a zero unit, with only the first piece carrying a
        // mark.
        juce::MemoryOutputStream out;
        const auto write = [&] (juce::uint16 unit)
        {
            bigEndian ? out.writeShortBigEndian ((short) unit) : out.writeShort ((short) unit);
        };

        if (withMark)
            write (0xFEFF);

        // Stops at the first zero unit of the converted text, so a zero unit can only be added as
        // separate bytes.
        for (auto* unit = text.toUTF16().getAddress(); *unit != 0; ++unit)
            write (*unit);

        return out.getMemoryBlock();
    }

    // Concatenates the blocks in order. Empty parts add nothing.
    juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
    {
        juce::MemoryBlock whole;

        for (const auto& part : parts)
            whole.append (part.getData(), part.getSize());

        return whole;
    }
}

TEST (UpdateAnswerText, IsWellFormedTextWithoutAZeroCharacterOrNothing)
{
    // Accented letters and a four-byte UTF-8 sequence, so the UTF-16 rows carry a surrogate pair
    // that must be joined back correctly.
    const auto sound = juce::String::fromUTF8 ("{\"version\": \"1.2.0\", \"notes\": \"Nuit \xc3\xa9toil\xc3\xa9" "e \xf0\x9d\x84\x9e\"}");

    struct Row
    {
        juce::String what;
        juce::MemoryBlock body;
        std::optional<juce::String> text;
    };

    // An expected text of nullopt means the bytes must be refused outright. An empty string means
    // they are accepted as an empty answer: no bytes, or only a UTF-16 mark.
    std::vector<Row> rows {
        { "sound UTF-8", bytesOf (sound), sound },
        { "sound UTF-8 after its byte-order mark", joined ({ bytesFrom ({ 0xEF, 0xBB, 0xBF }), bytesOf (sound) }), sound },
        { "sound UTF-16, little-endian", utf16Bytes (sound, false), sound },
        { "sound UTF-16, big-endian", utf16Bytes (sound, true), sound },
        { "no bytes", {}, juce::String() },
        { "one byte", rawBytes ("7"), juce::String ("7") },
        { "a UTF-16 byte-order mark alone, little-endian", bytesFrom ({ 0xFF, 0xFE }), juce::String() },
        { "a UTF-16 byte-order mark alone, big-endian", bytesFrom ({ 0xFE, 0xFF }), juce::String() },

        // A zero character wherever it lies: it would end the text before the answer does.
        { "a zero byte in the middle of sound JSON",
          joined ({ rawBytes ("{\"version\": \"1.2.0\","), bytesFrom ({ 0 }), rawBytes (" \"notes\": \"\"}") }), std::nullopt },
        { "a zero byte after a sound object", joined ({ rawBytes ("{\"version\": \"1.2.0\"}"), bytesFrom ({ 0 }) }), std::nullopt },
        { "a zero byte alone", bytesFrom ({ 0 }), std::nullopt },
        { "a zero byte after the byte-order mark", bytesFrom ({ 0xEF, 0xBB, 0xBF, 0, '{', '}' }), std::nullopt },
        { "a zero unit in the middle of UTF-16",
          joined ({ utf16Bytes ("{\"version\":", false), bytesFrom ({ 0, 0 }), utf16Bytes ("\"1.2.0\"}", false, false) }),
          std::nullopt },

        // Bytes that are no well-formed text, and no 8-bit code page stands in for UTF-8.
        { "a Latin-1 letter in otherwise sound JSON", rawBytes ("{\"version\": \"1.2.0\", \"notes\": \"Ol\xe9\"}"), std::nullopt },
        { "a Latin-1 letter alone", bytesFrom ({ 0xE9 }), std::nullopt },
        { "a character cut at the end", joined ({ rawBytes ("{\"notes\": \""), bytesFrom ({ 0xE2, 0x82 }) }), std::nullopt },
        { "an encoded surrogate", joined ({ rawBytes ("{\"notes\": \""), bytesFrom ({ 0xED, 0xA0, 0x80 }), rawBytes ("\"}") }), std::nullopt },
        { "UTF-16 of an odd number of bytes", bytesFrom ({ 0xFF, 0xFE, '{', 0, '}' }), std::nullopt },
        { "UTF-16 with an unpaired surrogate", bytesFrom ({ 0xFF, 0xFE, '"', 0, 0x00, 0xD8, '"', 0 }), std::nullopt },
    };

    // Each shared broken answer is expected to be refused, except those whose recorded error is
    // "empty answer". Those must give empty text instead, so that the checker later reports them
    // as empty.
    for (const auto& broken : brokenAnswers())
        rows.push_back ({ broken.what, broken.body,
                          juce::String (broken.error) == "empty answer" ? std::optional<juce::String> (juce::String())
                                                                        : std::nullopt });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Copied to sit against the guard page, so reading even one byte past the given size ends
        // the test program instead of passing unnoticed.
        const BytesBeforeAGuardPage bytes (row.body);
        ASSERT_TRUE (bytes.isReady());

        // Given a pointer and a size, not a string, so the result cannot rely on a terminating
        // zero that is not there.
        const auto text = UpdateChecker::answerText (bytes.data(), row.body.getSize());
        EXPECT_EQ (text.has_value(), row.text.has_value());

        // The texts are compared only when both sides hold one. A mismatch in presence was already
        // reported on the line above.
        if (text.has_value() && row.text.has_value())
            EXPECT_EQ (*text, *row.text);
    }
}

// Each broken answer must fail the check with its own error. The check right after it must then
// succeed, so a refused answer leaves nothing behind that spoils the next.
TEST_F (UpdateCheckerTest, AnAnswerThatIsNoTextIsAFailedCheckAndTheNextOneWorks)
{
    AnnouncementServer site;
    auto checker = makeChecker (site.server.root());

    auto answers = brokenAnswers();
    // Bytes that parse as JSON up to the zero byte. They must still fail as "not a JSON object",
    // because the whole text is refused.
    answers.push_back ({ "a zero byte after a sound object",
                         joined ({ rawBytes ("{\"version\": \"1.3.0\"}"), bytesFrom ({ 0 }) }), "not a JSON object" });
    // A lone Latin-1 byte in sound JSON. It is not read through any 8-bit code page, so the whole
    // answer fails to parse.
    answers.push_back ({ "a Latin-1 letter in otherwise sound JSON",
                         rawBytes ("{\"version\": \"1.3.0\", \"notes\": \"Ol\xe9\"}"), "not a JSON object" });

    for (const auto& answer : answers)
    {
        SCOPED_TRACE (answer.what);
        site.serve (LoopbackHttpServer::reply (200, answer.body));
        const auto failed = check (*checker);

        EXPECT_TRUE (failed.done);
        EXPECT_FALSE (failed.ok);
        EXPECT_EQ (failed.error, juce::String (answer.error));
        // A failed answer yields no version at all, not even the version of a partly read body.
        EXPECT_EQ (failed.version, "");
        // The stored last result matches what the listener was given.
        EXPECT_EQ (checker->getLastResult().error, juce::String (answer.error));

        // A readable newer version right after each failure shows the checker recovers in a single
        // check.
        site.serveJson ("{\"version\": \"1.2.0\"}");
        const auto next = check (*checker);
        EXPECT_TRUE (next.ok);
        EXPECT_TRUE (next.available);
        EXPECT_EQ (next.version, "1.2.0");
    }
}

TEST_F (UpdateCheckerTest, AsksOnceForTheAnnouncementWithNothingExtra)
{
    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.2.0\"}");
    auto checker = makeChecker (site.server.root());

    ASSERT_TRUE (check (*checker).ok);

    // One check makes one request: no probing, no retry, and no second request to another path.
    const auto requests = site.server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].requestLine, "GET /updates/velmora/latest-win.json HTTP/1.1");
    // Nothing after the headers, so the request carries no body.
    EXPECT_TRUE (requests[0].extraBytes.isEmpty());

    // Only what the network layer itself always sends: no cookies, no identifiers, no body.
    for (const auto& line : requests[0].headerLines)
    {
        // The header name is the text before the first colon, trimmed and lower-cased. Any header
        // beyond host, user-agent and accept fails the test.
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim().toLowerCase();
        EXPECT_TRUE (name == "host" || name == "user-agent" || name == "accept") << line;

        // The host value must carry the server's port, showing the request went to exactly the
        // configured root.
        if (name == "host")
            EXPECT_EQ (line.fromFirstOccurrenceOf (":", false, false).trim(), "127.0.0.1:" + juce::String (site.server.port()));
    }
}

// Binding to port 0 takes a free port, and closing the socket leaves it unused. The connection is
// then refused at once, not left to time out.
TEST_F (UpdateCheckerTest, ARefusedConnectionIsNoConnection)
{
    juce::StreamingSocket closed;
    ASSERT_TRUE (closed.createListener (0, "127.0.0.1"));
    const auto port = closed.getBoundPort();
    closed.close();

    // The refused connection gives "no connection" and an empty version, and the check still
    // counts as done.
    auto checker = makeChecker ("http://127.0.0.1:" + juce::String (port) + "/");
    const auto result = check (*checker);

    EXPECT_TRUE (result.done);
    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.error, "no connection");
    EXPECT_TRUE (result.version.isEmpty());
}

// Uses the same refused port, so each check fails quickly but still stamps its result through the
// given clock.
TEST_F (UpdateCheckerTest, TimeStampIsLocalTimeWithMillisecondsAndItsOffset)
{
    juce::StreamingSocket closed;
    ASSERT_TRUE (closed.createListener (0, "127.0.0.1"));
    const auto root = "http://127.0.0.1:" + juce::String (closed.getBoundPort()) + "/";
    closed.close();

    // Saves TZ, and whether it was set at all, so the process's zone is put back as it was after
    // the rows.
    const char* previous = std::getenv ("TZ");
    const std::string savedZone = previous != nullptr ? previous : "";

    struct Row { const char* zone; const char* stamp; };
    // POSIX zone strings: in "CET-1" the offset's sign is inverted, giving +01:00, while the
    // bracketed name gives a zone 3 h 30 west. Each stamp keeps milliseconds, and UTC is written
    // as Z.
    const Row rows[] {
        { "CET-1", "2026-03-01T09:15:02.125+01:00" },
        { "UTC0", "2026-03-01T09:15:02.125Z" },
        { "<-0330>3:30", "2026-03-01T09:15:02.125-03:30" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.zone);
        ::setenv ("TZ", row.zone, 1);
        ::tzset();

        // A new manual clock per row, so every row stamps the same instant and only the zone
        // changes the text.
        ManualClock zoneClock;
        // Built directly instead of through makeChecker, so it takes this row's clock. The
        // fixture's listener is still added.
        UpdateChecker checker (root, zoneClock.function());
        checker.addListener (&listener);
        checker.checkIfDue (true);
        // Waits on the checker's own last result instead of the listener's count, which earlier
        // rows have already raised.
        ASSERT_TRUE (pumpUntil ([&] { return checker.getLastResult().done; }, 10000));
        EXPECT_EQ (checker.getLastResult().checkedAt, row.stamp);
    }

    // Restores the saved value, or unsets TZ if it had none, then calls tzset so later tests see
    // the process's own zone again.
    if (previous != nullptr)
        ::setenv ("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv ("TZ");

    ::tzset();
}

//==============================================================================
TEST_F (UpdateCheckerTest, FollowsTwoRedirectsOnTheSiteAndNoThird)
{
    // One, two and three redirects. The checker follows at most two.
    for (const int hops : { 1, 2, 3 })
    {
        SCOPED_TRACE ("redirects: " + juce::String (hops));
        int port = 0;

        LoopbackHttpServer server ([hops, &port] (const LoopbackHttpServer::Request& request)
        {
            const auto path = request.path();
            // The announcement's path is hop 0. Any other path carries its hop number after its
            // last "/hop".
            const auto hop = path == "/updates/velmora/latest-win.json" ? 0 : path.fromLastOccurrenceOf ("/hop", false, false).getIntValue();

            if (hop == hops)
                return LoopbackHttpServer::reply (200, "{\"version\": \"1.2.0\"}");

            // Relative, absolute-path and absolute forms in turn.
            const auto next = "hop" + juce::String (hop + 1);
            // Hop 0 sends an absolute path, "/moved/hop1". Hop 1 sends the bare "hop2", which
            // resolves against "/moved/hop1" to "/moved/hop2". Hop 2 sends a full address with the
            // port.
            const auto location = hop == 0 ? "/moved/" + next
                                : hop == 1 ? next
                                           : "http://127.0.0.1:" + juce::String (port) + "/moved/" + next;
            // Even hops answer 302 and odd hops 301, so both statuses are followed.
            return LoopbackHttpServer::redirect (hop % 2 == 0 ? 302 : 301, location);
        });
        // Read by the handler through its reference. Only hop 2 uses it, and that request can only
        // come after this line, once a check has started.
        port = server.port();

        auto checker = makeChecker (server.root());
        const auto result = check (*checker);

        // Followed redirects make hops + 1 requests in all. With three hops, the third redirect is
        // refused after three requests, and the check fails as "no connection".
        if (hops <= 2)
        {
            EXPECT_TRUE (result.ok);
            EXPECT_EQ ((int) server.requestCount(), hops + 1);
        }
        else
        {
            EXPECT_FALSE (result.ok);
            EXPECT_EQ (result.error, "no connection");
            EXPECT_EQ (server.requestCount(), 3u) << "the third redirect is not followed";
        }
    }
}

TEST_F (UpdateCheckerTest, ARedirectOffTheSitesOriginIsNotFollowed)
{
    LoopbackHttpServer elsewhere ([] (const LoopbackHttpServer::Request&)
    {
        return LoopbackHttpServer::reply (200, "{\"version\": \"9.0.0\"}");
    });

    // Each target differs from the site in one part only: its port, its host name, or its scheme.
    const juce::String targets[] {
        elsewhere.root() + "updates/velmora/latest-win.json",           // another port
        "http://localhost:" + juce::String (elsewhere.port()) + "/x",   // another host name
        "https://127.0.0.1:" + juce::String (elsewhere.port()) + "/x",  // another scheme
    };

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target);
        LoopbackHttpServer site ([target] (const LoopbackHttpServer::Request&)
        {
            return LoopbackHttpServer::redirect (302, target);
        });

        auto checker = makeChecker (site.root());
        const auto result = check (*checker);

        // A refused redirect fails the check as "no connection", after the site's single request.
        EXPECT_EQ (result.error, "no connection");
        EXPECT_EQ (site.requestCount(), 1u);
    }

    // No redirect led to a request, so the other server was never contacted.
    EXPECT_EQ (elsewhere.requestCount(), 0u);
}

TEST (UpdateRedirectRule, StaysOnTheSitesSchemeHostAndPort)
{
    // The site's origin for the rule: the https scheme, this host, and the default port.
    const juce::String root ("https://tarnwellforge.com/");

    struct Row { const char* target; bool allowed; };
    // The host is compared without letter case, and an explicit :443 equals no port. User
    // information, another scheme or port, a longer host, spaces, quotes, a line break, "https:"
    // with no slashes, a scheme-relative address and an empty one are all refused.
    const Row rows[] {
        { "https://tarnwellforge.com/updates/velmora/latest-win.json", true },
        { "https://TarnwellForge.com/x", true },
        { "https://tarnwellforge.com:443/x", true },
        { "https://tarnwellforge.com", true },
        { "http://tarnwellforge.com/updates/velmora/latest-win.json", false },
        { "https://tarnwellforge.com:8443/x", false },
        { "https://cdn.tarnwellforge.com/x", false },
        { "https://tarnwellforge.com.example.net/x", false },
        { "https://user@tarnwellforge.com/x", false },
        { "https://tarnwellforge.com@example.net/x", false },
        { "ftp://tarnwellforge.com/x", false },
        { "file:///etc/passwd", false },
        { "https://tarnwellforge.com/a b", false },
        { "https://tarnwellforge.com/\"x", false },
        { "https://tarnwellforge.com/x\r\nHost: evil", false },
        { "https:tarnwellforge.com/x", false },
        { "//tarnwellforge.com/x", false },
        { "", false },
    };

    for (const auto& row : rows)
        EXPECT_EQ (UpdateChecker::isRedirectAllowed (row.target, root), row.allowed) << row.target;
}

TEST (UpdateRedirectRule, ResolvesEveryFormOfLocation)
{
    // The base has a query and a fragment, so each row shows which parts of it survive resolution.
    const juce::String base ("https://tarnwellforge.com/updates/velmora/latest-win.json?a=1#f");

    struct Row { const char* location; const char* resolved; };
    // A scheme-relative location takes the base's scheme. An absolute path replaces the path, and
    // a bare name replaces the last path segment. A query-only location keeps the path and
    // replaces the query. The fragment never survives.
    const Row rows[] {
        { "https://other.example/x", "https://other.example/x" },
        { "//cdn.example/x", "https://cdn.example/x" },
        { "/moved/latest.json", "https://tarnwellforge.com/moved/latest.json" },
        { "latest.json", "https://tarnwellforge.com/updates/velmora/latest.json" },
        { "?b=2", "https://tarnwellforge.com/updates/velmora/latest-win.json?b=2" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (UpdateChecker::resolveLocation (row.location, base), row.resolved) << row.location;

    // A base with no path resolves a bare name as if its path were "/".
    EXPECT_EQ (UpdateChecker::resolveLocation ("x.json", "https://tarnwellforge.com"), "https://tarnwellforge.com/x.json");
}

//==============================================================================
TEST_F (UpdateCheckerTest, ADripFeedingServerEndsAsAFailedCheckWithinTheOverallBound)
{
    // Just over 100 bytes a second: fast enough for the network layer's own slow-transfer
    // time-out never to end it.
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return LoopbackHttpServer::dripping (9); });
    // Two seconds for the whole check, far shorter than the time the dripping answer would take to
    // finish.
    constexpr int bound = 2000;
    auto checker = makeChecker (server.root(), bound);

    const auto start = juce::Time::getMillisecondCounter();
    checker->checkIfDue (true);
    // checkIfDue returns at once, with the request running in the background.
    EXPECT_TRUE (checker->isChecking());

    ASSERT_TRUE (pumpUntil ([&] { return ! listener.results.empty(); }, 15000));
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);

    EXPECT_FALSE (listener.results[0].ok);
    EXPECT_EQ (listener.results[0].error, "no connection");
    // Even a check ended by the bound is stamped through the manual clock.
    EXPECT_EQ (listener.results[0].checkedAt, clock.now().toISO8601 (true));
    // Allows 200 ms of timer slack. An earlier end would mean the check failed for its own reasons
    // and not because of the bound.
    EXPECT_GE (elapsed, bound - 200) << "not a failure of its own before the bound";
    EXPECT_FALSE (checker->isChecking());

    // The cancelled transfer ends its thread, and nothing more is delivered.
    pumpFor (500);
    // Half a second more of message loop brings no second result from the cancelled transfer.
    EXPECT_EQ (listener.results.size(), 1u);
}

TEST_F (UpdateCheckerTest, DestroyingTheCheckerEndsAHangingRequestAtOnce)
{
    // The head promises a 5000-byte body, but only its first bytes are ever sent.
    const juce::String partialHead ("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n{\"version\": ");

    struct Phase { const char* name; Reply reply; };
    Reply partial;
    partial.bytes = bytesOf (partialHead);
    // Keeps the connection open after those bytes, so the checker waits for a body that never
    // comes.
    partial.holdOpen = true;

    const Phase phases[] {
        { "no answer at all", LoopbackHttpServer::silence() },
        { "part of the body, then nothing", partial },
    };

    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.name);
        LoopbackHttpServer server ([&phase] (const LoopbackHttpServer::Request&) { return phase.reply; });

        auto checker = makeChecker (server.root());
        checker->checkIfDue (true);
        // Waits until the request has arrived, then sleeps a little longer so the checker is
        // blocked inside its read when it is destroyed.
        ASSERT_TRUE (server.waitForRequests (1, 10000));
        juce::Thread::sleep (300);

        // The network layer's own time-outs would take 5 s; the stop waits at most 7 s. Well
        // under either, with room for a busy machine.
        const auto start = juce::Time::getMillisecondCounter();
        // Destroying the checker must end the blocked request itself. Waiting out any time-out
        // would exceed the 3.5 s allowed.
        checker.reset();
        EXPECT_LT ((int) (juce::Time::getMillisecondCounter() - start), 3500);

        pumpFor (300);
        // A result from the ended request, if one were posted, must not reach the listener once
        // the checker is gone.
        EXPECT_TRUE (listener.results.empty()) << "nothing is delivered after the checker is gone";
    }
}

TEST_F (UpdateCheckerTest, AResultStillQueuedWhenTheCheckerGoesDoesNothing)
{
    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.2.0\"}");
    auto checker = makeChecker (site.server.root());

    // Started without ever running the message loop afterwards, so any result can only wait in the
    // queue.
    checker->checkIfDue (true);

    // Without running the message loop: once answered, the check posts its result within
    // moments, and the result waits in the queue.
    ASSERT_TRUE (site.server.waitForRequests (1, 10000));
    // One second is ample for the loopback answer. isChecking still reads true because it stays
    // set until the result is delivered on the message thread.
    juce::Thread::sleep (1000);
    EXPECT_TRUE (checker->isChecking()) << "delivered without the message loop";
    // Destroyed with its result still queued.
    checker.reset();

    pumpFor (300);
    EXPECT_TRUE (listener.results.empty());
    // No settings file either, so recording a result happens only when it is delivered.
    EXPECT_FALSE (settingsFile().exists());
}

//==============================================================================
TEST_F (UpdateCheckerTest, ReusesASuccessfulResultYoungerThanSixHours)
{
    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.2.0\"}");
    auto checker = makeChecker (site.server.root());

    // Not forced, yet it runs: there is no earlier result to reuse.
    const auto first = check (*checker, false);
    ASSERT_TRUE (first.ok);
    ASSERT_EQ (site.server.requestCount(), 1u);

    // A reused result writes nothing.
    ASSERT_TRUE (settingsFile().deleteFile());

    // 5 h 59 min after the first check: still young enough to reuse.
    clock.advance (juce::RelativeTime::hours (6) - juce::RelativeTime::minutes (1));
    checker->checkIfDue (false);

    // Handed to the listeners at once, without a request.
    ASSERT_EQ (listener.results.size(), 2u);
    EXPECT_EQ (listener.results[1].checkedAt, first.checkedAt);
    EXPECT_EQ (listener.results[1].version, "1.2.0");
    EXPECT_FALSE (checker->isChecking());
    pumpFor (200);
    EXPECT_EQ (site.server.requestCount(), 1u);
    EXPECT_FALSE (settingsFile().exists());

    // At exactly six hours the result is stale.
    clock.advance (juce::RelativeTime::minutes (1));
    const auto second = check (*checker, false);
    EXPECT_EQ (site.server.requestCount(), 2u);
    EXPECT_EQ (second.checkedAt, clock.now().toISO8601 (true));
}

TEST_F (UpdateCheckerTest, AResultFromTheFutureCountsAsFresh)
{
    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.2.0\"}");
    auto checker = makeChecker (site.server.root());
    ASSERT_TRUE (check (*checker, false).ok);

    // Moving the clock back 30 days puts the stored stamp in the future. Such a result counts as
    // fresh and is reused.
    clock.advance (juce::RelativeTime::days (-30));
    checker->checkIfDue (false);
    pumpFor (200);

    EXPECT_EQ (listener.results.size(), 2u);
    EXPECT_EQ (site.server.requestCount(), 1u);
}

TEST_F (UpdateCheckerTest, AResultWithAnUnreadableTimeIsNotReused)
{
    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.2.0\"}");
    auto checker = makeChecker (site.server.root());

    // A successful result stamped with a time that cannot be read. Each stamp must force a new
    // request instead of being taken as fresh.
    UpdateResult stamped;
    stamped.done = stamped.ok = true;
    stamped.version = "1.2.0";

    for (const auto* stamp : { "", "yesterday", "0000-00-00T00:00:00.000Z" })
    {
        SCOPED_TRACE (stamp);
        stamped.checkedAt = stamp;
        // Delivered before the request count is read, so only the request the following check
        // makes is counted.
        checker->deliverResult (stamped, false);
        const auto requestsBefore = site.server.requestCount();

        const auto result = check (*checker, false);
        EXPECT_EQ (site.server.requestCount(), requestsBefore + 1);
        // The new result carries the clock's readable time in place of the bad stamp.
        EXPECT_EQ (result.checkedAt, clock.now().toISO8601 (true));
    }
}

TEST_F (UpdateCheckerTest, AFailedResultIsNotReused)
{
    AnnouncementServer site;
    site.serve (LoopbackHttpServer::reply (404, "gone", "text/plain"));
    auto checker = makeChecker (site.server.root());

    // Served as 404 with a plain-text body, so the first check fails.
    ASSERT_FALSE (check (*checker, false).ok);
    clock.advance (juce::RelativeTime::minutes (1));
    // One minute later, well inside the six hours, a failed result is still not reused: a second
    // request goes out.
    check (*checker, false);

    EXPECT_EQ (site.server.requestCount(), 2u);
}

TEST_F (UpdateCheckerTest, TheSwitchStopsOnlyTheAutomaticCheck)
{
    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.2.0\"}");
    auto checker = makeChecker (site.server.root());

    // Switched off, the automatic check neither starts nor delivers anything.
    checker->setEnabled (false);
    checker->checkIfDue (false);
    EXPECT_FALSE (checker->isChecking());
    pumpFor (300);
    EXPECT_EQ (site.server.requestCount(), 0u);
    EXPECT_TRUE (listener.results.empty());

    // A forced check runs whatever the switch, and however fresh the last result is.
    ASSERT_TRUE (check (*checker, true).ok);
    // A second forced check, right after a fresh success, still makes its own request.
    ASSERT_TRUE (check (*checker, true).ok);
    EXPECT_EQ (site.server.requestCount(), 2u);
}

TEST_F (UpdateCheckerTest, NoSecondRequestWhileOneRuns)
{
    // The server never answers, so the first request stays open for the rest of the test.
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return LoopbackHttpServer::silence(); });
    auto checker = makeChecker (server.root());

    checker->checkIfDue (true);
    ASSERT_TRUE (server.waitForRequests (1, 10000));

    // Neither a forced nor an automatic call starts a second request while one is running. Neither
    // delivers a result either.
    checker->checkIfDue (true);
    checker->checkIfDue (false);
    pumpFor (500);

    EXPECT_TRUE (checker->isChecking());
    EXPECT_EQ (server.requestCount(), 1u);
    EXPECT_TRUE (listener.results.empty());
}

//==============================================================================
TEST_F (UpdateCheckerTest, RecordsEachDeliveredResultInTheSettingsFile)
{
    AnnouncementServer site;
    auto checker = makeChecker (site.server.root());

    site.serveJson ("{\"version\": \"1.2.0\"}");
    const auto success = check (*checker);
    auto stored = storedSettings();
    EXPECT_EQ (stored["checkForUpdates"], juce::var (true));
    EXPECT_EQ (stored["lastUpdateCheck"].toString(), success.checkedAt);
    EXPECT_EQ (stored["latestSeen"].toString(), "1.2.0");

    // A failed check records its time and keeps the version last seen.
    clock.advance (juce::RelativeTime::minutes (5));
    // "[]" fails as "not a JSON object". Its record updates the time and keeps the version seen
    // before.
    site.serve (LoopbackHttpServer::reply (200, "[]"));
    const auto failure = check (*checker);
    ASSERT_FALSE (failure.ok);
    stored = storedSettings();
    EXPECT_EQ (stored["lastUpdateCheck"].toString(), failure.checkedAt);
    // Five minutes on the manual clock make the two stamps differ, so the overwrite of the time is
    // visible.
    EXPECT_NE (failure.checkedAt, success.checkedAt);
    EXPECT_EQ (stored["latestSeen"].toString(), "1.2.0");

    // A version that could not be read is not "seen".
    site.serveJson ("{\"version\": \"1.2-beta\"}");
    check (*checker);
    EXPECT_EQ (storedSettings()["latestSeen"].toString(), "1.2.0");
}

TEST_F (UpdateCheckerTest, KeepsTheSettingsFilesOtherKeys)
{
    // The file switches checks off, with older values for the other two keys.
    writeSettings ("{\"checkForUpdates\": false, \"lastUpdateCheck\": \"earlier\", \"latestSeen\": \"1.0.0\"}");

    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.3.0\"}");
    auto checker = makeChecker (site.server.root());
    // The switch is read from the file when the checker is built.
    EXPECT_FALSE (checker->isEnabled());

    const auto result = check (*checker);
    const auto stored = storedSettings();
    // The record of a forced check changes the time and version but leaves the switch the file
    // held.
    EXPECT_EQ (stored["checkForUpdates"], juce::var (false));
    EXPECT_EQ (stored["lastUpdateCheck"].toString(), result.checkedAt);
    EXPECT_EQ (stored["latestSeen"].toString(), "1.3.0");
}

TEST_F (UpdateCheckerTest, AnOptOutWrittenInAnEightBitCodePageHolds)
{
    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.3.0\"}");
    // The \xE9 byte makes the file invalid UTF-8. The opt-out must still be read from it.
    writeSettings ("{\"checkForUpdates\": false, \"latestSeen\": \"1.0 caf\xE9\"}");

    auto checker = makeChecker (site.server.root());
    EXPECT_FALSE (checker->isEnabled());
    // With the switch read as off, the automatic check makes no request.
    checker->checkIfDue (false);
    pumpFor (300);
    EXPECT_EQ (site.server.requestCount(), 0u);

    // The record of a check the user asked for keeps the switch and rewrites the file as UTF-8.
    const auto result = check (*checker, true);
    ASSERT_TRUE (result.ok);
    // The rewritten file is JSON with two-space indents and CRLF line breaks. The switch is kept,
    // and the old latestSeen with its stray byte is replaced by the new version.
    EXPECT_EQ (settingsFile().loadFileAsString().toStdString(),
               "{\r\n"
               "  \"checkForUpdates\": false,\r\n"
               "  \"lastUpdateCheck\": \"" + result.checkedAt.toStdString() + "\",\r\n"
               "  \"latestSeen\": \"1.3.0\"\r\n"
               "}");
}

// Two hosts share the settings file, and each of their writers loads it, changes its own keys and
// saves all of them: a check's record saved over the switch the user has just set would undo it.
TEST_F (UpdateCheckerTest, TheSwitchSetLastIsOnFileWhileAnotherHostRecordsItsChecks)
{
    // Nothing here ever sends a request. The checker only sets the switch, while the child process
    // records results.
    auto checker = makeChecker ("http://127.0.0.1:9/");

    // Runs the child test below in a second process with the role "record". It starts recording
    // after go().
    testsupport::TestChild otherHost ("UpdateCheckerChild.RecordsChecksUntilToldToStop", "record");
    ASSERT_TRUE (otherHost.started());
    ASSERT_TRUE (otherHost.waitUntilReady());
    otherHost.go();

    std::vector<int> undone;

    for (int round = 0; round < 100; ++round)
    {
        // Alternates starting with off, so every round changes the switch from its previous value.
        const bool on = round % 2 == 1;
        checker->setEnabled (on);

        // The other host's next record may have loaded the file before the switch was saved; the
        // one after it began later.
        otherHost.forgetStepsSoFar();
        ASSERT_TRUE (otherHost.waitForSteps (2));

        // Loads the file afresh, so what is checked is what is on disk, not the checker's own
        // state.
        if (velmora::Settings::load().checkForUpdates != on)
            undone.push_back (round);
    }

    EXPECT_TRUE (otherHost.finish());
    EXPECT_EQ (undone, std::vector<int> {});
    // The stamps the child wrote start with "check ", proving its records reached the file during
    // the race.
    EXPECT_TRUE (storedSettings()["lastUpdateCheck"].toString().startsWith ("check ")) << "the other host recorded its checks";
}

TEST (UpdateCheckerChild, RecordsChecksUntilToldToStop)
{
    // Skipped in a normal run. Only the parent test starts it, with a child role set.
    if (! testsupport::childRole().has_value())
        GTEST_SKIP() << "run by UpdateCheckerTest as a second process";

    // Uses the real clock. The address is never asked, because results are delivered by hand.
    UpdateChecker checker ("http://127.0.0.1:9/", [] { return juce::Time::getCurrentTime(); });
    testsupport::childReadyThenWaitForGo();

    UpdateResult result;
    result.done = true;
    result.error = "no connection";

    // Records failed results with numbered stamps until told to stop. Each delivery, with
    // recording asked for, loads and saves the whole file and then counts as a step.
    for (int n = 0; ! testsupport::childToldToStop(); ++n)
    {
        result.checkedAt = "check " + juce::String (n);
        checker.deliverResult (result, true);
        testsupport::childTellsAStep();
    }
}

TEST_F (UpdateCheckerTest, AnUnreadableSettingsFileDoesNotLoseTheOptOut)
{
    AnnouncementServer site;
    site.serveJson ("{\"version\": \"1.3.0\"}");

    // Read as switched off, then damaged during the session: the next record keeps the switch.
    writeSettings ("{\"checkForUpdates\": false}");
    auto checker = makeChecker (site.server.root());
    // Damaged after the checker read it. The checker still knows the switch is off and writes it
    // back with the result.
    writeSettings ("{\"checkForUpdates\": fal");
    const auto result = check (*checker);
    EXPECT_EQ (storedSettings()["checkForUpdates"], juce::var (false));
    EXPECT_EQ (storedSettings()["lastUpdateCheck"].toString(), result.checkedAt);
    EXPECT_EQ (storedSettings()["latestSeen"].toString(), "1.3.0");

    // Damaged before the session: what it held is unknown, so a check's time does not replace it.
    checker.reset();
    // Damaged before this checker was built. Its switch is unknown, so the check's record leaves
    // the file byte for byte as it was.
    writeSettings ("{\"checkForUpdates\": fal");
    checker = makeChecker (site.server.root());
    check (*checker);
    EXPECT_EQ (settingsFile().loadFileAsString(), "{\"checkForUpdates\": fal");

    // Switching the option repairs it, with this session's result.
    checker->setEnabled (false);
    EXPECT_EQ (storedSettings()["checkForUpdates"], juce::var (false));
    EXPECT_EQ (storedSettings()["latestSeen"].toString(), "1.3.0");
    EXPECT_EQ (storedSettings()["lastUpdateCheck"].toString(), checker->getLastResult().checkedAt);
}

TEST (UpdateCheckerChild, HoldsTheSettingsLockUntilToldToGo)
{
    if (! testsupport::childRole().has_value())
        GTEST_SKIP() << "run by the update tests as a second process";

    // Holds the settings file's change lock from here until the parent says go, then lets it go as
    // the test ends.
    const velmora::ChangeLock lock (velmora::getSettingsFile());
    EXPECT_TRUE (lock.isHeld());
    testsupport::childReadyThenWaitForGo();
}

namespace
{
    /** Switches the checker off while another host holds the settings file, which then lets go;
        the switch is left waiting, as no message has run since. */
    void switchOffWhileAnotherHostHoldsTheFile (UpdateChecker& checker)
    {
        const testsupport::ShortLockWait shortWait;
        testsupport::TestChild otherHost (settingsLockHolder, "hold");
        ASSERT_TRUE (otherHost.started());
        ASSERT_TRUE (otherHost.waitUntilReady());

        // The file is held by the other host, so setEnabled returns without the switch being
        // saved.
        checker.setEnabled (false);
        EXPECT_FALSE (checker.isSwitchSaved());
        // finish() lets the child end and release the file. No message has run since, so the
        // switch is still waiting to be saved.
        EXPECT_TRUE (otherHost.finish());
    }
}

// A check's record is saved whole over the file's keys: made while a switch waits, it would write
// back the switch the file still holds.
TEST_F (UpdateCheckerTest, ACheckRecordedWhileTheSwitchWaitsSavesTheSwitchToo)
{
    writeSettings ("{\"checkForUpdates\": true, \"latestSeen\": \"1.0.0\"}");
    auto checker = makeChecker ("http://127.0.0.1:9/");
    ASSERT_NO_FATAL_FAILURE (switchOffWhileAnotherHostHoldsTheFile (*checker));
    // The file still holds the old switch, on.
    ASSERT_EQ (storedSettings()["checkForUpdates"], juce::var (true));

    std::vector<bool> savedWhenTold;
    // Records, at each notification, whether the switch had already been saved by then.
    listener.onResult = [&] (const UpdateResult&) { savedWhenTold.push_back (checker->isSwitchSaved()); };

    UpdateResult result;
    result.done = result.ok = true;
    result.version = "1.3.0";
    result.checkedAt = clock.now().toISO8601 (true);
    // Delivered with recording asked for. The record saves the waiting switch along with the time
    // and version.
    checker->deliverResult (result, true);

    const auto stored = storedSettings();
    EXPECT_EQ (stored["checkForUpdates"], juce::var (false));
    EXPECT_EQ (stored["lastUpdateCheck"].toString(), result.checkedAt);
    EXPECT_EQ (stored["latestSeen"].toString(), "1.3.0");
    // One notification, given after the switch was saved.
    EXPECT_EQ (savedWhenTold, std::vector<bool> { true });
    // No separate state-change notice is sent for the switch: the result's own notification covers
    // it.
    EXPECT_EQ (listener.stateChanges, 0) << "the finished check already tells the pages";
}

// The module unloads with the switch still waiting: the next host must not run the check.
TEST_F (UpdateCheckerTest, ASwitchStillWaitingWhenTheCheckerGoesIsSavedThen)
{
    writeSettings ("{\"checkForUpdates\": true, \"latestSeen\": \"1.0.0\"}");
    auto checker = makeChecker ("http://127.0.0.1:9/");
    ASSERT_NO_FATAL_FAILURE (switchOffWhileAnotherHostHoldsTheFile (*checker));
    ASSERT_EQ (storedSettings()["checkForUpdates"], juce::var (true));

    checker.reset();
    // Destroying the checker saves the waiting switch.
    EXPECT_EQ (storedSettings()["checkForUpdates"], juce::var (false));
    // No result was delivered, so latestSeen keeps its old value.
    EXPECT_EQ (storedSettings()["latestSeen"].toString(), "1.0.0");
    // A new checker reads the saved opt-out, so its host would not run the automatic check.
    EXPECT_FALSE (makeChecker ("http://127.0.0.1:9/")->isEnabled());
}
