#include "MakerSite.h"

#if VELMORA_SITE_ROOT_FROM_TEST_ENVIRONMENT
 #include <dlfcn.h>
#endif

// The maker's web site is compiled in: nothing a user or the page can edit decides where the
// plug-in sends people or what it fetches. A test build may define another root (a server on
// 127.0.0.1); the product build never does.
#ifndef VELMORA_SITE_ROOT
 #define VELMORA_SITE_ROOT "https://tarnwellforge.com/"
#endif

namespace velmora::site
{

namespace
{
    constexpr bool endsWithSlash (const char* text)
    {
        const char* last = text;

        while (*text != '\0')
            last = text++;

        return *last == '/';
    }
}

// An address that begins with the root then names the root's own scheme, host and port and no
// user, which is what the site-address check relies on.
static_assert (endsWithSlash (VELMORA_SITE_ROOT), "the site root must end with a slash");

#if VELMORA_SITE_ROOT_FROM_TEST_ENVIRONMENT
namespace
{
    // The one host name a test may give: looked up only where the tests' resolver stand-in is
    // preloaded, which answers no name and asks no name server.
    constexpr const char* testSiteName = "update-site.invalid";

    bool testResolverInForce()
    {
        return ::dlsym (RTLD_DEFAULT, "velmora_test_resolver_hangs") != nullptr;
    }
}

// Test modules only: a server on 127.0.0.1 whose port the test picked, named in the environment
// of the test host (by address, or by the test name under the resolver stand-in). Any other
// value gives a closed port on 127.0.0.1.
juce::String root()
{
    const auto fromTest = juce::SystemStats::getEnvironmentVariable ("VELMORA_TEST_SITE_ROOT", {});

    for (const juce::String host : { "127.0.0.1", testSiteName })
    {
        const auto start = "http://" + host + ":";
        const auto port = fromTest.fromFirstOccurrenceOf (start, false, false).dropLastCharacters (1);

        if (fromTest.startsWith (start) && fromTest.endsWithChar ('/')
            && port.isNotEmpty() && port.length() <= 5 && port.containsOnly ("0123456789")
            && (host != testSiteName || testResolverInForce()))
            return fromTest;
    }

    return "http://127.0.0.1:9/";
}
#else
juce::String root()
{
    return VELMORA_SITE_ROOT;
}
#endif

} // namespace velmora::site
