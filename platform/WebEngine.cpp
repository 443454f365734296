#include "WebEngine.h"

#if defined (__linux__)
 #include <dlfcn.h>
#endif

namespace velmora::platform
{

int keepWebEngineLoaded()
{
   #if defined (__linux__)
    // By the names the libraries give themselves, which match however JUCE opened them (its
    // development names or the versioned ones): the WebKitGTK 4.1 set, and the 4.0 set that
    // JUCE falls back on.
    constexpr const char* engineLibraries[] {
        "libwebkit2gtk-4.1.so.0",  "libjavascriptcoregtk-4.1.so.0",  "libsoup-3.0.so.0",
        "libwebkit2gtk-4.0.so.37", "libjavascriptcoregtk-4.0.so.18", "libsoup-2.4.so.1",
    };

    int kept = 0;

    for (auto* name : engineLibraries)
    {
        // RTLD_NOLOAD only finds a library already loaded; RTLD_NODELETE then marks it never to
        // be unloaded, which outlasts the handle taken here.
        if (auto* handle = ::dlopen (name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
        {
            ++kept;
            ::dlclose (handle);
        }
    }

    return kept;
   #else
    return 0;
   #endif
}

} // namespace velmora::platform
