#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora
{

struct Settings;

namespace platform { class WebRequest; }

/** The outcome of one update check. A default result (done false) means that no check has
    finished in this process. */
struct UpdateResult
{
    bool done = false;          // a check has finished, successfully or not
    bool ok = false;            // the announcement was read and both versions parsed
    bool available = false;     // the announced version is newer than ours
    juce::String version;       // the announced version, trimmed, at most 40 characters
    juce::String download;      // when ok, always a plain address on the maker's site (site::isSafeSiteAddress)
    juce::String notes;         // at most 400 characters
    juce::String date;          // at most 40 characters
    juce::String error;         // why a check failed
    juce::String checkedAt;     // when the check started, ISO 8601 local time with its offset
};

/** Reads "1", "1.2" or "1.2.3", optionally after a "v" or "V" and between ASCII white space,
    into major, minor and patch (missing parts are 0). Each part is at most 1000000. */
bool parseVersion (std::string_view text, int (&parts)[3]);

/** Asks the maker's site whether a newer version has been published.

    One object serves the whole loaded module (getInstance). A check runs on the object's own
    thread; its result comes back to the message thread, which keeps it, records it in the
    settings file and tells the listeners (the open editors). Everything but the check itself
    happens on the message thread. */
class UpdateChecker : private juce::Thread
{
public:
    using Clock = std::function<juce::Time()>;

    /** Another checker than the module's: tests give it their own site and clock. */
    UpdateChecker (juce::String siteRoot, Clock clock, int overallLimitMs = defaultOverallLimitMs);

    /** Ends a running check at once: the request is cancelled, nothing more is delivered. A
        switch the settings file has not taken yet is tried once more, with the lock's full wait. */
    ~UpdateChecker() override;

    /** The module's checker, built on first use with the compiled-in site and the real clock. */
    static UpdateChecker& getInstance();

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void updateCheckFinished (const UpdateResult&) = 0;

        /** What the page shows changed without a check: a switch the settings file had not
            taken has now been saved by a later try. */
        virtual void updateStateChanged() {}
    };

    void addListener (Listener* listener)       { listeners.add (listener); }
    void removeListener (Listener* listener)    { listeners.remove (listener); }

    /** Starts a check unless one is running. Unless forced, nothing happens while the switch is
        off, and a successful result younger than six hours is handed to the listeners again
        instead. */
    void checkIfDue (bool force);

    /** Whether a check has started and its result has not been delivered yet. */
    bool isChecking() const;

    /** The bytes of an answer as text: UTF-16 in either byte order after its byte-order mark,
        otherwise UTF-8, with a leading byte-order mark skipped. Nothing when they are not
        well-formed text or hold a zero character anywhere, which would end the text before
        the answer does. */
    static std::optional<juce::String> answerText (const void* data, size_t size);

    /** Reads an announcement. The result's checkedAt is left empty. */
    static UpdateResult parseAnswer (const juce::String& body, const juce::String& ownVersion,
                                     const juce::String& siteRoot);

    /** Keeps a result, records it in the settings file when asked, and tells the listeners. */
    void deliverResult (const UpdateResult& result, bool persist);

    UpdateResult getLastResult() const;
    juce::String getDismissedVersion() const;
    void setDismissedVersion (const juce::String& version);

    bool isEnabled() const;

    /** Sets the automatic-check switch and saves it; switching on starts no check. A switch the
        settings file does not take (its lock held by another host, or the file not writable)
        goes with the next save of any kind, and is tried again every switchRetryIntervalMs
        while the checker lives (after a shutdown of the framework, from resume() on); the
        listeners hear of it (updateStateChanged) once a try has saved it. A switch set later
        replaces one still waiting. */
    void setEnabled (bool shouldBeEnabled);

    /** False while a switch set in this process has not reached the settings file. */
    bool isSwitchSaved() const;

    /** Takes up again what the framework dropped when the plug-in's last instance shut it down
        while the module, and this checker with it, stayed loaded: the framework then deletes
        every delayed call still to come and every message still queued. A switch the settings
        file has not taken is tried again from here on, and a check whose result never arrived
        is given up on (at once when its thread has ended, else after the overall bound). Does
        nothing when nothing is missing. Message thread. */
    void resume();

    /** resume() on the module's checker, if one has been built, for a plug-in instance that is
        starting: at once on the message thread, otherwise as soon as the message thread runs. */
    static void resumeModuleChecker();

    /** Whether a redirect from the site may be followed to this address: only to the same
        scheme, host and port as the site root, without user information. */
    static bool isRedirectAllowed (const juce::String& target, const juce::String& siteRoot);

    /** The absolute address a Location header names, seen from the address that answered. */
    static juce::String resolveLocation (const juce::String& location, const juce::String& base);

    static constexpr const char* announcementPath = "updates/velmora/latest-win.json";
    static constexpr const char* fallbackDownloadPath = "products/velmora/download";
    static constexpr int connectionTimeoutMs = 5000;
    static constexpr int maxRedirects = 2;
    static constexpr int readChunkBytes = 4096;
    static constexpr int readCapBytes = 65536;
    static constexpr int stopTimeoutMs = 7000;
    static constexpr double reuseWindowHours = 6.0;

    /** How often a switch the settings file did not take is tried again, and how long each try
        waits for another host's change: the message thread waits, and the next try is near. */
    static constexpr int switchRetryIntervalMs = 1000;
    static constexpr std::chrono::milliseconds switchRetryWait { 50 };

    /** However slowly a server answers, a check gives up after this long, as a failed check. */
    static constexpr int defaultOverallLimitMs = 30000;

private:
    UpdateChecker();

    void run() override;
    std::optional<juce::MemoryBlock> fetchAnnouncement();
    void startCheck();
    void receiveResult (int serial, const UpdateResult& result);
    void giveUpIfStillRunning (int serial);
    void cancelRequest();
    bool saveSettings (const std::function<void (Settings&)>& change,
                       std::optional<std::chrono::milliseconds> wait = std::nullopt);
    void scheduleSwitchRetry();
    void retrySwitch (int serial);
    void scheduleGiveUp (int serial, int delayMs);
    void callLater (int delayMs, int UpdateChecker::* pendingCount, std::function<void (UpdateChecker&)> call);

    class ResultMessage;
    class PublishedRequest;

    const juce::String siteRoot;
    const Clock clock;
    const int overallLimitMs;

    juce::ListenerList<Listener> listeners;

    mutable juce::CriticalSection lock;
    UpdateResult lastResult;
    juce::String dismissedVersion;
    bool enabled = true;

    // Whether `enabled` is the user's real choice: read from a usable settings file, or set in
    // this session. Until it is, a damaged settings file is not overwritten by a check's time.
    bool enabledKnown = false;

    // Message thread. False while the switch set in this session has not reached the settings
    // file: every save then writes it, and one chain of tries (the latest numbered) runs.
    bool switchOnFile = true;
    int switchRetrySerial = 0;

    // Message thread. The delayed calls of each kind that the framework still holds, to run or
    // to delete unrun (see resume).
    int switchRetriesPending = 0, giveUpsPending = 0;

    // Checks are numbered on the message thread; a result is delivered once, by number.
    int startedSerial = 0, deliveredSerial = 0;

    // Written on the message thread before the thread starts, read by the running check.
    int runningSerial = 0;
    juce::String runningCheckedAt;

    // The request in flight, so that another thread can cancel it.
    juce::CriticalSection requestLock;
    platform::WebRequest* currentRequest = nullptr;
    bool requestCancelled = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateChecker)

    // Created in the constructor, on the message thread: the check thread only copies it.
    const juce::WeakReference<UpdateChecker> selfReference { this };

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

} // namespace velmora
