#pragma once

// A small HTTP/1.1 server on 127.0.0.1 at a port the system picks, for tests that make real
// requests without leaving the machine. It serves one connection at a time, records every
// request head it receives, and answers with whatever the test's responder returns: a whole
// reply, a reply dripped out byte by byte, or silence while holding the connection open.
#include <juce_core/juce_core.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace velmora::test
{

class LoopbackHttpServer : private juce::Thread
{
public:
    struct Request
    {
        juce::String requestLine;       // "GET /path HTTP/1.1"
        juce::StringArray headerLines;  // as received, without line ends
        juce::String extraBytes;        // anything that came after the head (a body)

        juce::String path() const       { return requestLine.fromFirstOccurrenceOf (" ", false, false)
                                                            .upToFirstOccurrenceOf (" ", false, false); }
    };

    struct Reply
    {
        juce::MemoryBlock bytes;        // sent first, whole
        juce::MemoryBlock drip;         // then sent one byte every dripIntervalMs, round and round
        int dripIntervalMs = 0;
        std::function<bool()> dripWhile;    // when set, the drip ends once this is false...
        juce::MemoryBlock tail;             // ... and this is sent last
        bool holdOpen = false;          // keep the connection open until the client or the test ends it
    };

    using Responder = std::function<Reply (const Request&)>;

    explicit LoopbackHttpServer (Responder responderToUse)
        : juce::Thread ("loopback http server"), responder (std::move (responderToUse))
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    ~LoopbackHttpServer() override
    {
        signalThreadShouldExit();
        stopThread (10000);
        listener.close();
    }

    int port() const                    { return listener.getBoundPort(); }
    juce::String root() const           { return "http://127.0.0.1:" + juce::String (port()) + "/"; }

    std::vector<Request> requests() const
    {
        const std::lock_guard<std::mutex> guard (requestsMutex);
        return received;
    }

    size_t requestCount() const         { return requests().size(); }

    /** Whether a request arrived within the time given (the message loop is not run). */
    bool waitForRequests (size_t count, int timeoutMs) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (requestCount() < count)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }

    //==============================================================================
    static Reply reply (int status, const juce::MemoryBlock& body, const juce::String& contentType = "application/json",
                        const juce::String& extraHeaders = {})
    {
        Reply r;
        juce::MemoryOutputStream out (r.bytes, false);
        out << "HTTP/1.1 " << status << " " << reasonPhrase (status) << "\r\n"
            << "Content-Type: " << contentType << "\r\n"
            << "Content-Length: " << (int) body.getSize() << "\r\n"
            << extraHeaders
            << "Connection: close\r\n\r\n";
        out.write (body.getData(), body.getSize());
        return r;
    }

    static Reply reply (int status, const juce::String& body, const juce::String& contentType = "application/json")
    {
        return reply (status, juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()), contentType);
    }

    static Reply redirect (int status, const juce::String& location)
    {
        return reply (status, juce::MemoryBlock(), "text/plain", "Location: " + location + "\r\n");
    }

    /** Headers announcing a long body, then the body one byte per interval, for as long as the
        client stays. */
    static Reply dripping (int intervalMs)
    {
        Reply r;
        const juce::String head ("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 10000000\r\n\r\n{\"notes\": \"");
        r.bytes.append (head.toRawUTF8(), head.getNumBytesAsUTF8());
        r.drip.append ("x", 1);
        r.dripIntervalMs = intervalMs;
        return r;
    }

    /** Nothing at all: the request is read and never answered. */
    static Reply silence()
    {
        Reply r;
        r.holdOpen = true;
        return r;
    }

private:
    static const char* reasonPhrase (int status)
    {
        switch (status)
        {
            case 200: return "OK";
            case 301: return "Moved Permanently";
            case 302: return "Found";
            case 307: return "Temporary Redirect";
            case 404: return "Not Found";
            default:  return "Status";
        }
    }

    void run() override
    {
        // A client that goes away mid-answer makes the next write fail, as it should; the
        // signal that would also come with it must not end the test program.
        sigset_t brokenPipe;
        ::sigemptyset (&brokenPipe);
        ::sigaddset (&brokenPipe, SIGPIPE);
        ::pthread_sigmask (SIG_BLOCK, &brokenPipe, nullptr);

        while (! threadShouldExit())
        {
            if (listener.waitUntilReady (true, 50) != 1)
                continue;

            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

            if (client != nullptr)
                serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        Request request;

        if (! readHead (client, request))
            return;

        {
            const std::lock_guard<std::mutex> guard (requestsMutex);
            received.push_back (request);
        }

        const auto answer = responder (request);

        if (answer.bytes.getSize() > 0
            && client.write (answer.bytes.getData(), (int) answer.bytes.getSize()) != (int) answer.bytes.getSize())
            return;

        for (size_t i = 0; answer.drip.getSize() > 0 && ! threadShouldExit() && (! answer.dripWhile || answer.dripWhile()); ++i)
        {
            if (client.write (static_cast<const char*> (answer.drip.getData()) + i % answer.drip.getSize(), 1) != 1)
                return;

            juce::Thread::sleep (answer.dripIntervalMs);
        }

        if (answer.tail.getSize() > 0
            && client.write (answer.tail.getData(), (int) answer.tail.getSize()) != (int) answer.tail.getSize())
            return;

        while (answer.holdOpen && ! threadShouldExit())
        {
            // Ends when the client closes its side.
            if (client.waitUntilReady (true, 20) == 1)
            {
                char byte;

                if (client.read (&byte, 1, false) <= 0)
                    return;
            }
        }
    }

    bool readHead (juce::StreamingSocket& client, Request& request)
    {
        juce::MemoryBlock head;
        const auto end = juce::Time::getMillisecondCounter() + 5000;

        while (! threadShouldExit() && juce::Time::getMillisecondCounter() < end && head.getSize() < 65536)
        {
            const auto text = head.toString();

            if (const auto headEnd = text.indexOf ("\r\n\r\n"); headEnd >= 0)
            {
                auto lines = juce::StringArray::fromTokens (text.substring (0, headEnd), "\r\n", {});
                lines.removeEmptyStrings();
                request.requestLine = lines[0];
                lines.remove (0);
                request.headerLines = lines;
                request.extraBytes = text.substring (headEnd + 4);
                return true;
            }

            if (client.waitUntilReady (true, 20) != 1)
                continue;

            char buffer[1024];
            const auto n = client.read (buffer, sizeof (buffer), false);

            if (n <= 0)
                return false;

            head.append (buffer, (size_t) n);
        }

        return false;
    }

    Responder responder;
    juce::StreamingSocket listener;
    mutable std::mutex requestsMutex;
    std::vector<Request> received;
};

} // namespace velmora::test
