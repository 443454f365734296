// The web view's engine, once loaded into the process, stays there when its last user closes it:
// the threads it starts cannot be stopped, and must never be left running in unmapped code.
#include <WebEngine.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

using velmora::platform::keepWebEngineLoaded;

namespace
{
    constexpr auto webKit = "libwebkit2gtk-4.1.so.0";

    bool isLoaded (const char* name)
    {
        auto* handle = ::dlopen (name, RTLD_LAZY | RTLD_NOLOAD);

        if (handle != nullptr)
            ::dlclose (handle);

        return handle != nullptr;
    }
}

TEST (WebEngine, LoadsNothingItselfAndKeepsWhatTheWebViewLoaded)
{
    if (! isLoaded (webKit))
    {
        EXPECT_EQ (keepWebEngineLoaded(), 0);
        EXPECT_FALSE (isLoaded (webKit)) << "it loaded the engine itself";
    }

    // As the framework opens it: by the development name where that exists (this build
    // machine), else by the versioned one (a user's desktop).
    auto* handle = ::dlopen ("libwebkit2gtk-4.1.so", RTLD_LOCAL | RTLD_NOW);

    if (handle == nullptr)
        handle = ::dlopen (webKit, RTLD_LOCAL | RTLD_NOW);

    if (handle == nullptr)
        GTEST_SKIP() << "WebKitGTK 4.1 is not installed";

    // WebKitGTK, JavaScriptCore and libsoup, whichever name they were opened by.
    EXPECT_EQ (keepWebEngineLoaded(), 3);

    ::dlclose (handle);
    EXPECT_TRUE (isLoaded (webKit)) << "the engine was unloaded with its last handle";
    EXPECT_TRUE (isLoaded ("libjavascriptcoregtk-4.1.so.0"));
}
