#include "UpdateChecker.h"

#include "ChangeLock.h"
#include "MakerSite.h"
#include "SettingsStore.h"

#include <WebRequest.h>

#include <ProductVersion.h>
#include <TextScreen.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace velmora
{

namespace
{
    // The classic-locale meanings, written out: the C library's versions are undefined for the
    // negative values that bytes above 127 give as plain char.
    constexpr bool isAsciiSpace (unsigned char c) noexcept  { return c == ' ' || (c >= '\t' && c <= '\r'); }
    constexpr bool isAsciiDigit (unsigned char c) noexcept  { return c >= '0' && c <= '9'; }

    // The checker getInstance built, for the plug-in instances that start while the module lives.
    std::atomic<UpdateChecker*> moduleChecker { nullptr };

    constexpr int versionPartLimit = 1000000;
    constexpr int versionCut = 40, dateCut = 40, notesCut = 400;

    // An announcement nests two levels (the download object); anything far deeper is not one.
    constexpr int maximumAnswerDepth = 16;

    bool isRedirectStatus (int status) noexcept
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // The scheme, host and port an absolute address names, and whether it carries user
    // information ("user:password@") before its host.
    struct Origin
    {
        juce::String scheme, host;
        int port = -1;
        bool hasUserInfo = false;
    };

    bool isSchemeCharacter (juce::juce_wchar c) noexcept
    {
        return (c < 128 && juce::CharacterFunctions::isLetterOrDigit (c)) || c == '+' || c == '-' || c == '.';
    }

    // The length of the address's scheme when it starts with one ("https:"), else 0.
    int schemeLength (const juce::String& address)
    {
        const auto colon = address.indexOfChar (':');

        if (colon <= 0 || ! juce::CharacterFunctions::isLetter (address[0]) || address[0] >= 128)
            return 0;

        for (int i = 1; i < colon; ++i)
            if (! isSchemeCharacter (address[i]))
                return 0;

        return colon;
    }

    std::optional<Origin> originOf (const juce::String& address)
    {
        const auto colon = schemeLength (address);

        if (colon == 0 || address.substring (colon, colon + 3) != "://")
            return {};

        Origin origin;
        origin.scheme = address.substring (0, colon).toLowerCase();

        const auto authorityStart = colon + 3;
        auto authorityEnd = address.length();

        for (auto delimiter : { '/', '?', '#' })
            if (const auto found = address.indexOfChar (authorityStart, delimiter); found >= 0)
                authorityEnd = std::min (authorityEnd, found);

        auto authority = address.substring (authorityStart, authorityEnd);
        origin.hasUserInfo = authority.containsChar ('@');
        authority = authority.fromLastOccurrenceOf ("@", false, false);

        juce::String portText;

        if (authority.startsWithChar ('['))
        {
            const auto close = authority.indexOfChar (']');

            if (close < 0)
                return {};

            origin.host = authority.substring (0, close + 1);
            const auto rest = authority.substring (close + 1);

            if (rest.isNotEmpty() && ! rest.startsWithChar (':'))
                return {};

            portText = rest.substring (1);
        }
        else
        {
            origin.host = authority.upToFirstOccurrenceOf (":", false, false);
            portText = authority.fromFirstOccurrenceOf (":", false, false);
        }

        if (origin.host.isEmpty() || portText.length() > 5 || ! portText.containsOnly ("0123456789"))
            return {};

        origin.host = origin.host.toLowerCase();
        origin.port = portText.isNotEmpty() ? portText.getIntValue()
                    : origin.scheme == "https" ? 443
                    : origin.scheme == "http" ? 80 : -1;
        return origin;
    }

    // Characters an address may hold as it travels: letters, digits and the delimiters of
    // RFC 3986, with percent-escapes for everything else.
    bool hasOnlyAddressCharacters (const juce::String& address)
    {
        return address.isNotEmpty()
            && address.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                     "-._~:/?#[]@!$&'()*+,;=%");
    }
}

//==============================================================================
bool parseVersion (std::string_view text, int (&parts)[3])
{
    size_t begin = 0, end = text.size();

    while (begin < end && isAsciiSpace ((unsigned char) text[begin]))
        ++begin;

    while (end > begin && isAsciiSpace ((unsigned char) text[end - 1]))
        --end;

    if (begin == end)
        return false;

    if (text[begin] == 'v' || text[begin] == 'V')
        if (++begin == end)
            return false;

    int values[3] {};

    for (int part = 0;; ++part)
    {
        if (begin == end || ! isAsciiDigit ((unsigned char) text[begin]))
            return false;

        int value = 0;

        for (; begin < end && isAsciiDigit ((unsigned char) text[begin]); ++begin)
        {
            value = value * 10 + (text[begin] - '0');

            if (value > versionPartLimit)
                return false;
        }

        values[part] = value;

        if (begin == end)
            break;

        // Only a '.' may follow a part, never after the third, and never at the end.
        if (text[begin] != '.' || part == 2)
            return false;

        ++begin;
    }

    std::copy (std::begin (values), std::end (values), std::begin (parts));
    return true;
}

//==============================================================================
class UpdateChecker::ResultMessage : public juce::CallbackMessage
{
public:
    ResultMessage (juce::WeakReference<UpdateChecker> checkerToUse, int serialToUse, UpdateResult resultToUse)
        : checker (std::move (checkerToUse)), serial (serialToUse), result (std::move (resultToUse)) {}

    void messageCallback() override
    {
        // The checker may have gone (module unload) while this waited in the queue.
        if (auto* target = checker.get())
            target->receiveResult (serial, result);
    }

private:
    const juce::WeakReference<UpdateChecker> checker;
    const int serial;
    const UpdateResult result;
};

/** Makes the request in flight reachable from other threads, so that it can be cancelled: a
    stalled transfer cannot be interrupted from the check thread itself. */
class UpdateChecker::PublishedRequest
{
public:
    PublishedRequest (UpdateChecker& owner, platform::WebRequest& request) : checker (owner)
    {
        const juce::ScopedLock sl (checker.requestLock);

        if (checker.requestCancelled || checker.threadShouldExit())
            return;

        checker.currentRequest = &request;
        published = true;
    }

    ~PublishedRequest()
    {
        const juce::ScopedLock sl (checker.requestLock);
        checker.currentRequest = nullptr;
    }

    bool isPublished() const noexcept   { return published; }

private:
    UpdateChecker& checker;
    bool published = false;
};

//==============================================================================
UpdateChecker::UpdateChecker (juce::String siteRootToUse, Clock clockToUse, int overallLimit)
    : juce::Thread ("Velmora update check"),
      siteRoot (std::move (siteRootToUse)),
      clock (std::move (clockToUse)),
      overallLimitMs (overallLimit)
{
    const auto settings = Settings::load();
    enabled = settings.checkForUpdates;
    enabledKnown = ! settings.fileUnusable;
}

UpdateChecker::UpdateChecker()
    : UpdateChecker (site::root(), [] { return juce::Time::getCurrentTime(); })
{
    moduleChecker = this;
}

UpdateChecker::~UpdateChecker()
{
    auto* self = this;
    moduleChecker.compare_exchange_strong (self, nullptr);

    signalThreadShouldExit();
    cancelRequest();
    stopThread (stopTimeoutMs);

    // The last chance: the next host to load the file would otherwise run the check the user
    // switched off.
    if (! switchOnFile)
        saveSettings ([] (Settings&) {});
}

UpdateChecker& UpdateChecker::getInstance()
{
    static UpdateChecker instance;
    return instance;
}

//==============================================================================
void UpdateChecker::checkIfDue (bool force)
{
    if (isThreadRunning())
    {
        // A check whose result is already in may still be winding its thread down.
        if (deliveredSerial < startedSerial || ! waitForThreadToExit (100))
            return;
    }

    if (! force)
    {
        if (! isEnabled())
            return;

        const auto last = getLastResult();

        if (last.done && last.ok)
        {
            const auto checkedAtMs = juce::Time::fromISO8601 (last.checkedAt).toMilliseconds();

            if (checkedAtMs > 0)
            {
                // A time in the future gives a negative age, which counts as fresh.
                const auto ageHours = (double) (clock().toMilliseconds() - checkedAtMs) * 0.001 / 3600.0;

                if (ageHours < reuseWindowHours)
                {
                    deliverResult (last, false);
                    return;
                }
            }
        }
    }

    startCheck();
}

void UpdateChecker::startCheck()
{
    runningSerial = ++startedSerial;
    runningCheckedAt = clock().toISO8601 (true);

    {
        const juce::ScopedLock sl (requestLock);
        requestCancelled = false;
    }

    startThread();

    // A server may answer slowly enough to keep every per-transfer time-out at bay; this bound
    // holds for the whole check.
    scheduleGiveUp (runningSerial, overallLimitMs);
}

void UpdateChecker::scheduleGiveUp (int serial, int delayMs)
{
    callLater (delayMs, &UpdateChecker::giveUpsPending, [serial] (UpdateChecker& checker)
    {
        checker.giveUpIfStillRunning (serial);
    });
}

bool UpdateChecker::isChecking() const
{
    // Until its result arrives: a check whose thread has ended may still have its result on the
    // way, and one whose result the overall bound delivered is over even if its thread lingers.
    return deliveredSerial < startedSerial;
}

void UpdateChecker::run()
{
    UpdateResult result;
    result.done = true;
    result.checkedAt = runningCheckedAt;

    const auto body = fetchAnnouncement();

    {
        const juce::ScopedLock sl (requestLock);

        if (requestCancelled || threadShouldExit())
            return;
    }

    if (! body.has_value())
    {
        result.error = "no connection";
    }
    else if (const auto text = answerText (body->getData(), body->getSize()))
    {
        result = parseAnswer (*text, productVersion, siteRoot);
        result.checkedAt = runningCheckedAt;
    }
    else
    {
        // Bytes that are no text are no JSON text either.
        result.error = "not a JSON object";
    }

    (new ResultMessage (selfReference, runningSerial, std::move (result)))->post();
}

std::optional<juce::MemoryBlock> UpdateChecker::fetchAnnouncement()
{
    auto address = siteRoot + announcementPath;

    // Redirects are followed here rather than by the network layer, which would follow them
    // to any scheme and host.
    for (int redirects = 0;; ++redirects)
    {
        platform::WebRequest request;
        const PublishedRequest published (*this, request);

        if (! published.isPublished())
            return {};

        const auto response = request.fetch (address, connectionTimeoutMs, (size_t) readCapBytes, (size_t) readChunkBytes);

        if (! response.has_value())
            return {};

        if (isRedirectStatus (response->status) && response->location.isNotEmpty())
        {
            if (redirects == maxRedirects)
                return {};

            const auto target = resolveLocation (response->location, address);

            if (! isRedirectAllowed (target, siteRoot))
                return {};

            address = target;
            continue;
        }

        return response->body;
    }
}

void UpdateChecker::cancelRequest()
{
    const juce::ScopedLock sl (requestLock);
    requestCancelled = true;

    if (currentRequest != nullptr)
        currentRequest->cancel();
}

void UpdateChecker::giveUpIfStillRunning (int serial)
{
    if (serial != startedSerial || deliveredSerial >= serial)
        return;

    cancelRequest();

    UpdateResult result;
    result.done = true;
    result.error = "no connection";
    result.checkedAt = runningCheckedAt;
    receiveResult (serial, result);
}

void UpdateChecker::receiveResult (int serial, const UpdateResult& result)
{
    // Each check is delivered once: by its thread, or by the overall bound that gave up on it.
    if (serial <= deliveredSerial)
        return;

    deliveredSerial = serial;
    deliverResult (result, true);
}

//==============================================================================
std::optional<juce::String> UpdateChecker::answerText (const void* data, size_t size)
{
    // No fallback to an 8-bit code page, as for the user's own files: an answer in anything but
    // UTF-8 or UTF-16 is a fault of the site. Nor is a zero character taken as the end of the
    // text: what stands before it would be read as if it were the whole answer.
    bool readAsWindows1252 = false, endedAtZero = false;
    auto text = decodeText (data, size, &readAsWindows1252, &endedAtZero);

    if (readAsWindows1252 || endedAtZero)
        return std::nullopt;

    return text;
}

UpdateResult UpdateChecker::parseAnswer (const juce::String& body, const juce::String& ownVersionText,
                                         const juce::String& siteRootToUse)
{
    UpdateResult result;
    result.done = true;

    // The body comes from the network: the framework's parser recurses once per bracket and
    // overflows on long numbers, so the text is screened first.
    const auto parsed = parseJsonScreened (body, maximumAnswerDepth);
    auto* object = parsed.has_value() ? parsed->getDynamicObject() : nullptr;

    if (object == nullptr)
    {
        result.error = body.trim().isEmpty() ? "empty answer" : "not a JSON object";
        return result;
    }

    result.version = jsonValueText (object->getProperty ("version")).trim().substring (0, versionCut);

    int remote[3] {}, own[3] {};

    if (! parseVersion (result.version.toStdString(), remote))
    {
        result.error = "version unreadable: " + result.version;
        return result;
    }

    if (! parseVersion (ownVersionText.toStdString(), own))
    {
        result.error = "own version unreadable";
        return result;
    }

    result.ok = true;
    result.date = jsonValueText (object->getProperty ("date")).substring (0, dateCut);
    result.notes = jsonValueText (object->getProperty ("notes")).substring (0, notesCut);

    const auto download = object->getProperty ("download");

    if (download.isString())
    {
        result.download = download.toString();
    }
    else if (auto* platforms = download.getDynamicObject())
    {
        result.download = jsonValueText (platforms->getProperty ("windows"));

        if (result.download.isEmpty())
            result.download = jsonValueText (platforms->getProperty ("win_x64"));
    }

    // Held to the rule the page's "update" destination opens by, so that an address kept here
    // always opens; one that fails it is replaced, as a missing one is.
    if (! site::isSafeSiteAddress (result.download, siteRootToUse))
        result.download = siteRootToUse + fallbackDownloadPath;

    result.available = std::lexicographical_compare (std::begin (own), std::end (own),
                                                     std::begin (remote), std::end (remote));
    return result;
}

//==============================================================================
bool UpdateChecker::isRedirectAllowed (const juce::String& target, const juce::String& siteRootToUse)
{
    if (! hasOnlyAddressCharacters (target))
        return false;

    const auto to = originOf (target);
    const auto site = originOf (siteRootToUse);

    return to.has_value() && site.has_value()
        && ! to->hasUserInfo
        && to->scheme == site->scheme
        && to->host == site->host
        && to->port == site->port;
}

juce::String UpdateChecker::resolveLocation (const juce::String& location, const juce::String& base)
{
    if (schemeLength (location) > 0)
        return location;

    const auto baseScheme = base.substring (0, schemeLength (base));

    if (location.startsWith ("//"))
        return baseScheme + ":" + location;

    const auto withoutFragment = base.upToFirstOccurrenceOf ("#", false, false);
    const auto withoutQuery = withoutFragment.upToFirstOccurrenceOf ("?", false, false);

    if (location.startsWithChar ('#'))
        return withoutFragment + location;

    if (location.startsWithChar ('?'))
        return withoutQuery + location;

    const auto authorityStart = baseScheme.length() + 3;
    auto pathStart = withoutQuery.indexOfChar (authorityStart, '/');

    if (pathStart < 0)
        pathStart = withoutQuery.length();

    if (location.startsWithChar ('/'))
        return withoutQuery.substring (0, pathStart) + location;

    const auto lastSlash = withoutQuery.lastIndexOfChar ('/');
    const auto directory = lastSlash >= pathStart ? withoutQuery.substring (0, lastSlash + 1)
                                                  : withoutQuery + "/";
    return directory + location;
}

//==============================================================================
void UpdateChecker::deliverResult (const UpdateResult& result, bool persist)
{
    {
        const juce::ScopedLock sl (lock);
        lastResult = result;
    }

    if (persist)
        saveSettings ([&result] (Settings& settings)
                      {
                          settings.lastUpdateCheck = result.checkedAt;

                          if (result.ok)
                              settings.latestSeen = result.version;
                      });

    listeners.call ([&result] (Listener& listener) { listener.updateCheckFinished (result); });
}

bool UpdateChecker::saveSettings (const std::function<void (Settings&)>& change,
                                  std::optional<std::chrono::milliseconds> wait)
{
    // A save the lock refused leaves the file as another writer left it; the switch in memory
    // stays the user's for this session, and goes with the next save that is made.
    const bool carriesSwitch = ! switchOnFile;

    const bool saved = Settings::update ([&] (Settings& settings)
    {
        if (settings.fileUnusable)
        {
            // The file's own values cannot be read. Rewriting it with defaults would switch the
            // automatic check back on for a user who had switched it off, so it is rewritten only
            // from what this session knows: the switch as read earlier or set since.
            if (! enabledKnown)
                return false;

            const auto last = getLastResult();
            settings.checkForUpdates = isEnabled();
            settings.lastUpdateCheck = last.checkedAt;
            settings.latestSeen = last.ok ? last.version : juce::String();
        }

        // Otherwise a check's record would write back the switch the file still holds.
        if (carriesSwitch)
            settings.checkForUpdates = isEnabled();

        change (settings);
        return true;
    }, wait);

    if (saved && carriesSwitch)
        switchOnFile = true;

    return saved;
}

void UpdateChecker::scheduleSwitchRetry()
{
    // A newer chain makes the older one's next call do nothing, so one try runs at a time.
    callLater (switchRetryIntervalMs, &UpdateChecker::switchRetriesPending, [serial = ++switchRetrySerial] (UpdateChecker& checker)
    {
        checker.retrySwitch (serial);
    });
}

void UpdateChecker::callLater (int delayMs, int UpdateChecker::* pendingCount, std::function<void (UpdateChecker&)> call)
{
    // Counts the call from now until the framework lets go of it, whether it ran or was deleted
    // unrun at a shutdown: the count tells resume() what is still to come.
    struct Ticket
    {
        Ticket (UpdateChecker& owner, int UpdateChecker::* countToKeep)
            : checker (owner.selfReference), count (countToKeep)
        {
            ++(owner.*count);
        }

        ~Ticket()
        {
            if (auto* owner = checker.get())
                --(owner->*count);
        }

        const juce::WeakReference<UpdateChecker> checker;
        int UpdateChecker::* const count;
    };

    juce::Timer::callAfterDelay (delayMs, [ticket = std::make_shared<Ticket> (*this, pendingCount), call = std::move (call)]
    {
        if (auto* checker = ticket->checker.get())
            call (*checker);
    });
}

void UpdateChecker::resume()
{
    if (! switchOnFile && switchRetriesPending == 0)
        scheduleSwitchRetry();

    // A thread that has ended has posted its result: if it went to the queue the framework has
    // since made anew, it arrives before a call made now, which then does nothing.
    if (isChecking() && giveUpsPending == 0)
        scheduleGiveUp (startedSerial, isThreadRunning() ? overallLimitMs : 0);
}

void UpdateChecker::resumeModuleChecker()
{
    auto resumeIfBuilt = []
    {
        if (auto* checker = moduleChecker.load())
            checker->resume();
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
        resumeIfBuilt();
    else
        juce::MessageManager::callAsync (resumeIfBuilt);
}

void UpdateChecker::retrySwitch (int serial)
{
    if (serial != switchRetrySerial || switchOnFile)
        return;

    if (saveSettings ([] (Settings&) {}, std::min (ChangeLock::waitLimit(), switchRetryWait)))
        listeners.call ([] (Listener& listener) { listener.updateStateChanged(); });
    else
        scheduleSwitchRetry();
}

UpdateResult UpdateChecker::getLastResult() const
{
    const juce::ScopedLock sl (lock);
    return lastResult;
}

juce::String UpdateChecker::getDismissedVersion() const
{
    const juce::ScopedLock sl (lock);
    return dismissedVersion;
}

void UpdateChecker::setDismissedVersion (const juce::String& version)
{
    const juce::ScopedLock sl (lock);
    dismissedVersion = version;
}

bool UpdateChecker::isEnabled() const
{
    const juce::ScopedLock sl (lock);
    return enabled;
}

void UpdateChecker::setEnabled (bool shouldBeEnabled)
{
    {
        const juce::ScopedLock sl (lock);
        enabled = shouldBeEnabled;
    }

    enabledKnown = true;
    switchOnFile = false;

    if (! saveSettings ([] (Settings&) {}))
        scheduleSwitchRetry();
}

bool UpdateChecker::isSwitchSaved() const
{
    return switchOnFile;
}

} // namespace velmora
