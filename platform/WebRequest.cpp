#include "WebRequest.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <mutex>

// The option that lets a request go without waiting for its name look-up.
static_assert (LIBCURL_VERSION_NUM >= 0x075700, "libcurl 7.87 or later is needed");

namespace velmora::platform
{

namespace
{
    /** Readies libcurl, once, and keeps it mapped until the process ends: a look-up it abandoned
        still runs its code. Only the library already loaded is marked; nothing new is loaded. */
    void readyLibcurlForGood()
    {
        static std::once_flag once;

        std::call_once (once, []
        {
            curl_global_init (CURL_GLOBAL_DEFAULT);

            Dl_info info {};

            if (::dladdr (reinterpret_cast<void*> (&curl_easy_init), &info) != 0 && info.dli_fname != nullptr)
                if (auto* handle = ::dlopen (info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                    ::dlclose (handle);
        });
    }

    CURLM* multiOf (void* handle) noexcept   { return static_cast<CURLM*> (handle); }
}

/** What libcurl hands back while one fetch runs. */
struct WebRequest::Transfer
{
    size_t capBytes, pieceBytes;
    WebRequest::Response response;
    bool capReached = false;

    static size_t receiveBody (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto bytes = size * count;
        size_t taken = 0;

        // Piece by piece, as a reader of a stream takes it, so the cap stops at the same byte.
        while (taken < bytes && t.response.body.getSize() < t.capBytes)
        {
            const auto piece = std::min (t.pieceBytes, bytes - taken);
            t.response.body.append (data + taken, piece);
            taken += piece;
        }

        if (taken < bytes)
            t.capReached = true;    // ends the transfer: enough has been read

        return taken;
    }

    static size_t receiveHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto bytes = size * count;
        const auto line = juce::String::fromUTF8 (data, (int) bytes);

        // Each status line starts a new answer (an interim one may come before the real one).
        if (line.startsWith ("HTTP/"))
            t.response.location = {};
        else if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase ("location"))
            t.response.location = line.fromFirstOccurrenceOf (":", false, false).trim();

        return bytes;
    }
};

WebRequest::WebRequest()
{
    readyLibcurlForGood();
    multi = curl_multi_init();
}

WebRequest::~WebRequest()
{
    if (multi != nullptr)
        curl_multi_cleanup (multiOf (multi));
}

void WebRequest::cancel()
{
    cancelled = true;

    if (multi != nullptr)
        curl_multi_wakeup (multiOf (multi));
}

std::optional<WebRequest::Response> WebRequest::fetch (const juce::String& address, int connectTimeoutMs,
                                                       size_t capBytes, size_t pieceBytes)
{
    if (multi == nullptr || cancelled)
        return {};

    auto* easy = curl_easy_init();

    if (easy == nullptr)
        return {};

    Transfer transfer { capBytes, std::max<size_t> (pieceBytes, 1) };
    const auto timeoutSeconds = (long) (connectTimeoutMs + 999) / 1000;
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) connectTimeoutMs);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Transfer::receiveBody);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &Transfer::receiveHeader);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, &transfer);

    // A name look-up still under way when the transfer ends is left to finish on its own.
    curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);

    bool failed = curl_multi_add_handle (multiOf (multi), easy) != CURLM_OK;

    while (! failed && ! cancelled)
    {
        int running = 0;

        if (curl_multi_perform (multiOf (multi), &running) != CURLM_OK)
            failed = true;
        else if (running == 0)
            break;
        else if (curl_multi_poll (multiOf (multi), nullptr, 0, 1000, nullptr) != CURLM_OK)
            failed = true;
    }

    auto result = CURLE_OK;
    int queued = 0;

    while (auto* message = curl_multi_info_read (multiOf (multi), &queued))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;

    long status = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);

    curl_multi_remove_handle (multiOf (multi), easy);
    curl_easy_cleanup (easy);

    const auto completed = result == CURLE_OK || (result == CURLE_WRITE_ERROR && transfer.capReached);

    if (failed || cancelled || status == 0 || ! (completed || transfer.response.body.getSize() > 0))
        return {};

    transfer.response.status = (int) status;
    return std::move (transfer.response);
}

} // namespace velmora::platform
