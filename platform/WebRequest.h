#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace velmora::platform
{

/** One GET request through the system's libcurl, which another thread can end at once, however
    far it has got.

    Not the framework's web stream: a request that ends while the host's name is still being
    looked up (a dead network, a resolver that never answers) makes libcurl wait for the look-up
    to finish, which may be never, and the framework offers no way to tell libcurl not to. Here
    libcurl is told to abandon the look-up instead: it ends in its own time on libcurl's resolver
    thread, which runs only libcurl's and the C library's code. libcurl is therefore kept in the
    process for good once a request has been made, so that the module that made the request can
    be unloaded while such a look-up is still under way.

    The request carries nothing of its own beyond what libcurl always sends (the host, a user
    agent naming libcurl, and an Accept header for any type); redirects are not followed, they
    are the caller's to judge. The proxy settings of the environment apply, as they do to the
    framework's. */
class WebRequest
{
public:
    struct Response
    {
        int status = 0;             // the answer's HTTP status
        juce::String location;      // its Location header as sent, empty when there is none
        juce::MemoryBlock body;
    };

    WebRequest();
    ~WebRequest();

    /** Sends the request and gathers the body of the answer, in pieces of at most `pieceBytes`,
        until it ends or `capBytes` or more are gathered. The connection, name look-up included,
        must be made within `connectTimeoutMs`, and a transfer that moves fewer than 100 bytes a
        second for as long ends too.

        Nothing when no answer came (look-up, connection, TLS or time-out failure) or when the
        request was cancelled; an answer cut short after part of its body came gives that part. */
    std::optional<Response> fetch (const juce::String& address, int connectTimeoutMs, size_t capBytes, size_t pieceBytes);

    /** From any thread: a fetch under way ends at once, and one still to come does nothing. */
    void cancel();

private:
    struct Transfer;

    void* multi = nullptr;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (WebRequest)
};

} // namespace velmora::platform
