// The X11 embedding that puts the web view's window (a window of its helper process) into the
// editor. A change of the embedded window's size is answered later, from the message queue; the
// embedding may be gone by then, as when the editor closes right after the web view resized.
//
// Runs on an X display of its own (CTest starts Xvfb), with the C library filling freed memory,
// so that an answer reaching a deleted embedding fails at once rather than by chance.
// Before the X headers, whose macros (None, Bool) would change its code.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <cstdlib>

namespace
{
    /** A plain X window of this process's own, as the web view's helper process shows one. */
    ::Window createForeignWindow (::Display* display)
    {
        const juce::XWindowSystemUtilities::ScopedXLock xLock;
        auto* x = juce::X11Symbols::getInstance();
        const auto root = x->xRootWindow (display, x->xDefaultScreen (display));

        XSetWindowAttributes attributes {};
        const auto window = x->xCreateWindow (display, root, 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                              CopyFromParent, 0, &attributes);
        x->xSync (display, False);
        return window;
    }
}

TEST (XEmbedDisplay, AResizeAnsweredAfterTheEmbeddingClosedTouchesNothing)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr);
    ASSERT_FALSE (juce::Desktop::getInstance().getDisplays().displays.isEmpty());

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));

        const auto foreign = createForeignWindow (display);
        ASSERT_NE (foreign, 0u);

        // As the web view embeds its helper's window: the embedded window may not resize it.
        auto embedding = std::make_unique<juce::XEmbedComponent> ((unsigned long) foreign, true, false);
        embedding->setBounds (0, 0, 200, 150);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        // The embedded window changes size, and the framework reads the X events about it (and
        // nothing else): its answer now waits in the message queue.
        {
            const juce::XWindowSystemUtilities::ScopedXLock xLock;
            auto* x = juce::X11Symbols::getInstance();
            x->xResizeWindow (display, foreign, 120 + (unsigned) round, 90);
            x->xSync (display, False);
        }

        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));

        // The embedding closes before its answer is delivered.
        embedding.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        {
            const juce::XWindowSystemUtilities::ScopedXLock xLock;
            auto* x = juce::X11Symbols::getInstance();
            x->xDestroyWindow (display, foreign);
            x->xSync (display, False);
        }
    }
}
