#pragma once

namespace velmora::platform
{

/** Keeps the web view's engine in this process until the process ends, once something has
    loaded it here.

    On Linux the page runs in a helper process, but JUCE also loads WebKitGTK, JavaScriptCore
    and libsoup into the host's own process (to learn whether the web view can work) and closes
    them again when the plug-in's module is unloaded. Loading them starts threads of the
    engine's own, such as JavaScriptCore's memory scavenger, which nothing can stop or wait for;
    were the libraries unmapped under them, the host would crash the next time one woke up, after
    the user had removed the plug-in or closed the project. Kept, they cost the host only their
    mapped pages, and a later editor finds them already loaded.

    Nothing is loaded that is not loaded already. Returns how many of the engine's libraries
    were found and kept; elsewhere than on Linux, does nothing and returns 0. */
int keepWebEngineLoaded();

} // namespace velmora::platform
