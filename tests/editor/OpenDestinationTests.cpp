// "velmoraOpen": each destination name hands exactly its address to the desktop (a fake
// xdg-open records it); anything else opens nothing.
#include "BridgeFixture.h"
#include "FakeOpener.h"

#include <Launcher.h>
#include <MakerSite.h>
#include <ProgramFolder.h>
#include <UpdateChecker.h>

using testsupport::Bridge;
using testsupport::FakeOpener;

namespace
{
    // The bridge fixture plus a FakeOpener that records each launch's arguments, so what
    // "velmoraOpen" hands to the desktop can be checked without one.
    class OpenDestination : public Bridge
    {
    protected:
        /** What one call of "velmoraOpen" answered and handed to the desktop. */
        struct Outcome
        {
            // The value the handler passed to its callback.
            juce::var answer;
            // One StringArray per launch the opener recorded, holding that launch's arguments.
            std::vector<juce::StringArray> starts;
        };

        // Runs one call inside opener.startsOf, passing the number of launches the call is
        // expected to make (0 for a refusal), and requires exactly one answer, so a handler that
        // answers twice or never fails here.
        Outcome open (const juce::Array<juce::var>& arguments, size_t expectedStarts)
        {
            testsupport::Answer answer;
            const auto starts = opener.startsOf ([&] { answer = callNamed ("velmoraOpen", arguments); }, expectedStarts);
            EXPECT_EQ (answer.count, 1);

            return { answer.result, starts };
        }

        FakeOpener opener;
    };

    // A destination name and the one argument its launch must receive.
    struct Destination
    {
        const char* name;
        juce::String address;
    };
}

TEST_F (OpenDestination, EachNameOpensExactlyItsAddress)
{
    const auto product = velmora::site::productPage();

    // The manual has a test of its own: it is the one destination that depends on a file.
    const Destination destinations[] {
        { "site",      product },
        { "changelog", product + "/changelog" },
        { "download",  product + "/download" },
        { "support",   "mailto:" + velmora::site::supportAddress() + "?subject=Velmora%201.1.0" },
    };

    // Each name must answer true and make exactly one launch whose only argument is its address;
    // no other argument may be added.
    for (const auto& d : destinations)
    {
        const auto outcome = open ({ d.name }, 1);
        EXPECT_EQ (outcome.answer, juce::var (true)) << d.name;
        EXPECT_EQ (outcome.starts, (std::vector<juce::StringArray> { { d.address } })) << d.name;
    }
}

// Names are matched exactly: other case, a leading or trailing space, empty text, no argument, a
// number, an object, text embedding commands or a web address, and "update" all answer false and
// launch nothing.
TEST_F (OpenDestination, AnyOtherNameOpensNothing)
{
    const std::vector<juce::Array<juce::var>> calls {
        { "Site" },
        { " site" },
        { "site " },
        { "" },
        {},
        { 42 },
        { juce::var (new juce::DynamicObject()) },
        { "site; xdg-open https://example.com" },
        { "$(xdg-open https://example.com)" },
        { "https://example.com/" },
        { "update" },
    };

    // The index goes into the message because these calls carry no labels.
    for (size_t i = 0; i < calls.size(); ++i)
    {
        const auto outcome = open (calls[i], 0);
        EXPECT_EQ (outcome.answer, juce::var (false)) << "call " << i;
        EXPECT_TRUE (outcome.starts.empty()) << "call " << i;
    }
}

// The manual lies at Tarnwell Forge/Velmora/Velmora-Manual.pdf in the program files folder;
// without an installation, or with a folder at that path, the web copy opens, while a regular file
// there opens by its full path and answers true.
TEST_F (OpenDestination, AnInstalledManualOpensAsAFileAndAnythingElseFallsBackToTheWebCopy)
{
    const auto manual = velmora::installedManual();
    const auto webCopy = velmora::site::productPage() + "/velmora-manual.pdf";

    EXPECT_EQ (manual.getFileName(), "Velmora-Manual.pdf");
    EXPECT_EQ (manual.getParentDirectory().getFileName(), "Velmora");
    EXPECT_EQ (manual.getParentDirectory().getParentDirectory().getFileName(), "Tarnwell Forge");

    const auto installation = manual.getParentDirectory().getParentDirectory();
    EXPECT_EQ (installation.getParentDirectory(), velmora::platform::programFilesFolder());
    // Whatever installation exists is removed first so the first open sees no manual, and again at
    // the end so the test leaves no folder behind.
    installation.deleteRecursively();
    EXPECT_EQ (open ({ "manual" }, 1).starts, (std::vector<juce::StringArray> { { webCopy } }));

    // A folder in the manual's place is no manual.
    ASSERT_TRUE (manual.createDirectory());
    EXPECT_EQ (open ({ "manual" }, 1).starts, (std::vector<juce::StringArray> { { webCopy } }));
    ASSERT_TRUE (manual.deleteRecursively());

    ASSERT_TRUE (manual.replaceWithText ("%PDF-1.4\n"));
    auto outcome = open ({ "manual" }, 1);
    EXPECT_EQ (outcome.answer, juce::var (true));
    EXPECT_EQ (outcome.starts, (std::vector<juce::StringArray> { { manual.getFullPathName() } }));

    ASSERT_TRUE (manual.deleteFile());
    EXPECT_EQ (open ({ "manual" }, 1).starts, (std::vector<juce::StringArray> { { webCopy } }));
    installation.deleteRecursively();
}

// With the fake opener's script no longer executable the launch fails; the handler must still
// answer once, and with false.
TEST_F (OpenDestination, ALaunchTheSystemRefusesAnswersFalse)
{
    opener.script().setExecutePermission (false);
    const auto answer = callNamed ("velmoraOpen", { "site" });
    EXPECT_EQ (answer.count, 1);
    EXPECT_EQ (answer.result, juce::var (false));
}

// A missing address returns false and leaves lastUpdateDownloadAddress empty; off-site, spaced,
// shell-bearing or user-info addresses launch nothing, and an on-site address with a query
// launches once with exactly that text.
TEST_F (OpenDestination, AnUpdateAddressOpensOnlyWhenItIsAPlainAddressOnTheSite)
{
    const auto root = velmora::site::root();
    const auto onSite = velmora::site::productPage() + "/download?v=1.2.0";

    EXPECT_FALSE (velmora::openUpdateDownload (std::nullopt));
    EXPECT_FALSE (velmora::lastUpdateDownloadAddress().has_value());

    const juce::String refused[] {
        "",
        "https://example.com/download",
        root + "download page",
        root + "$(touch x)",
        root.replace ("://", "://user@"),
    };

    // startsOf is given no count here, and no launch is expected from any of the refused
    // addresses.
    const auto refusedStarts = opener.startsOf ([&]
    {
        for (const auto& address : refused)
            EXPECT_FALSE (velmora::openUpdateDownload (address)) << address;
    });

    EXPECT_TRUE (refusedStarts.empty());
    EXPECT_EQ (opener.startsOf ([&] { EXPECT_TRUE (velmora::openUpdateDownload (onSite)); }, 1),
               (std::vector<juce::StringArray> { { onSite } }));
}

// "update" opens the download address from the last successful check delivered to the shared
// checker.
TEST_F (OpenDestination, UpdateOpensTheDownloadPageTheLastSuccessfulCheckAnnounced)
{
    auto& checker = velmora::UpdateChecker::getInstance();
    const auto root = velmora::site::root();
    const auto announced = root + "products/velmora/download?from=1.1.0";

    // A failed check opens nothing, whatever address it holds.
    velmora::UpdateResult failed;
    // The failed result carries an address on the site, so refusing it shows that the result's
    // success, not the address, decides whether anything opens.
    failed.done = true;
    failed.error = "no connection";
    failed.download = announced;
    checker.deliverResult (failed, false);
    EXPECT_EQ (open ({ "update" }, 0).answer, juce::var (false));

    // What a check delivers when the site announces this download page.
    const auto result = velmora::UpdateChecker::parseAnswer ("{\"version\": \"1.2.0\", \"download\": \"" + announced + "\"}",
                                                             "1.1.0", root);
    ASSERT_TRUE (result.ok);
    checker.deliverResult (result, false);

    const auto outcome = open ({ "update" }, 1);
    EXPECT_EQ (outcome.answer, juce::var (true));
    EXPECT_EQ (outcome.starts, (std::vector<juce::StringArray> { { announced } }));

    // An announcement without a usable address leads to the product's download page, and so
    // does one whose address on the site this destination would not open.
    const auto downloadPage = root + "products/velmora/download";
    // An answer without a download key falls back to root + "products/velmora/download".
    checker.deliverResult (velmora::UpdateChecker::parseAnswer ("{\"version\": \"1.2.0\"}", "1.1.0", root), false);
    EXPECT_EQ (open ({ "update" }, 1).starts, (std::vector<juce::StringArray> { { downloadPage } }));

    // Each of these announced paths, with parentheses, a semicolon, an exclamation mark, an
    // asterisk or a quote, still answers true but launches the product's download page instead of
    // the announced address.
    for (const auto* unopenable : { "get/velmora(1.2.0)", "get;1.2.0", "get/1.2.0!", "get/*", "get/velmora'1.2.0" })
    {
        // SCOPED_TRACE adds the path to every failure raised in this iteration.
        SCOPED_TRACE (unopenable);
        checker.deliverResult (velmora::UpdateChecker::parseAnswer ("{\"version\": \"1.2.0\", \"download\": \""
                                                                        + root + unopenable + "\"}", "1.1.0", root), false);
        const auto fallbackOutcome = open ({ "update" }, 1);
        EXPECT_EQ (fallbackOutcome.answer, juce::var (true));
        EXPECT_EQ (fallbackOutcome.starts, (std::vector<juce::StringArray> { { downloadPage } }));
    }
}
