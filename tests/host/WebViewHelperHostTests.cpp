// The web view runs in a helper process of its own, which the host talks to over two pipes.
// Either side may die without warning: the helper when WebKit crashes or the system kills it,
// the host when it crashes or is killed. The side left behind must notice and stay well: a host
// whose helper died keeps running, idle, and can still close the editor; a helper whose host
// died ends, and no program the host starts keeps it from seeing that. The helper is found among
// the processes, as a user would find it, and killed; it is also started alone, on pipes of the
// test's own, where nothing but their closing can tell it that its host has gone.
#include "HostedEditorSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hostsupport;

namespace
{
    juce::uint32 now()
    {
        return juce::Time::getMillisecondCounter();
    }

    /** What /proc tells of one process; nothing once it has been reaped. */
    struct ProcessStatus
    {
        pid_t parent = 0;
        char state = '?';             // 'Z' once it has ended and waits for its parent to reap it
        double cpuSeconds = 0.0;      // user and system time burnt so far
        juce::String commandLine;     // its arguments, separated by spaces
    };

    /** The whole of a file that tells its size only by its end, as those in /proc do. */
    std::string contentsOf (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    }

    std::optional<ProcessStatus> statusOf (pid_t pid)
    {
        const auto folder = "/proc/" + std::to_string (pid) + "/";
        const auto stat = juce::String (contentsOf (folder + "stat"));

        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();

        if (afterName.isEmpty())
            return {};

        juce::StringArray fields;
        fields.addTokens (afterName, " ", {});

        if (fields.size() < 13)
            return {};

        ProcessStatus s;
        s.state = (char) fields[0][0];
        s.parent = (pid_t) fields[1].getIntValue();
        // utime and stime, the 14th and 15th fields of the whole line.
        const auto ticks = fields[11].getLargeIntValue() + fields[12].getLargeIntValue();
        s.cpuSeconds = (double) ticks / (double) ::sysconf (_SC_CLK_TCK);

        auto arguments = contentsOf (folder + "cmdline");
        std::replace (arguments.begin(), arguments.end(), '\0', ' ');
        s.commandLine = juce::String (arguments).trim();
        return s;
    }

    std::vector<pid_t> childrenOf (pid_t parent)
    {
        std::vector<pid_t> children;

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            const auto pid = (pid_t) entry.getFileName().getIntValue();

            if (pid > 0 && entry.getFileName().containsOnly ("0123456789"))
                if (const auto s = statusOf (pid); s.has_value() && s->parent == parent)
                    children.push_back (pid);
        }

        return children;
    }

    /** The web view's helper that this host started: the child that runs the module's
        juce_gtkWebkitMain. 0 when there is none. */
    pid_t webViewHelperOf (pid_t host)
    {
        for (auto pid : childrenOf (host))
            if (const auto s = statusOf (pid); s.has_value() && s->state != 'Z' && s->commandLine.contains ("juce_gtkWebkitMain"))
                return pid;

        return 0;
    }

    /** What each open descriptor of a process refers to ("pipe:[1234]", a path, ...), by number. */
    std::map<int, juce::String> descriptorsOf (pid_t pid)
    {
        std::map<int, juce::String> descriptors;
        const juce::File folder ("/proc/" + juce::String (pid) + "/fd");

        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        {
            char target[PATH_MAX] {};
            const auto length = ::readlink (entry.getFullPathName().toRawUTF8(), target, sizeof (target) - 1);

            if (length > 0)
                descriptors[entry.getFileName().getIntValue()] = juce::String::fromUTF8 (target, (int) length);
        }

        return descriptors;
    }

    /** The pipes a web view helper talks to its host over: the two descriptors its command
        line names after "--juce-gtkwebkitfork-child". */
    juce::StringArray channelsOf (pid_t helper)
    {
        const auto status = statusOf (helper);

        if (! status.has_value())
            return {};

        const auto words = juce::StringArray::fromTokens (status->commandLine, " ", {});
        const auto mark = words.indexOf ("--juce-gtkwebkitfork-child");
        const auto descriptors = descriptorsOf (helper);
        juce::StringArray channels;

        for (int i = mark + 1; mark >= 0 && i <= mark + 2 && i < words.size(); ++i)
            if (const auto found = descriptors.find (words[i].getIntValue()); found != descriptors.end())
                channels.add (found->second);

        return channels;
    }

    double cpuSecondsOfThisProcess()
    {
        timespec t {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
    }

    /** Ends the test program with this message if it is still alive after the time given:
        a step that never returns would otherwise only show as the test's time running out.
        A process named to it is killed first, so that it does not outlive the test. */
    class Watchdog
    {
    public:
        Watchdog (int seconds, const char* whatHung, pid_t alsoKill = 0)
            : thread ([this, seconds, whatHung, alsoKill]
              {
                  if (! done.wait (seconds * 1000))
                  {
                      std::fprintf (stderr, "FAILED: %s\n", whatHung);
                      std::fflush (stderr);

                      if (alsoKill > 0)
                          ::kill (alsoKill, SIGKILL);

                      std::_Exit (3);
                  }
              })
        {}

        ~Watchdog()
        {
            done.signal();
            thread.join();
        }

    private:
        juce::WaitableEvent done;
        std::thread thread;
    };

    struct PipeSignalState
    {
        bool defaultAction = false, blocked = false, pending = false;
    };

    /** How SIGPIPE stands for this process and this thread. */
    PipeSignalState pipeSignalState()
    {
        struct sigaction action {};
        ::sigaction (SIGPIPE, nullptr, &action);

        sigset_t mask, pending;
        ::pthread_sigmask (SIG_BLOCK, nullptr, &mask);
        ::sigpending (&pending);

        return { action.sa_handler == SIG_DFL, sigismember (&mask, SIGPIPE) == 1, sigismember (&pending, SIGPIPE) == 1 };
    }

    class WebViewHelper : public testing::Test
    {
    protected:
        void TearDown() override
        {
            closeEditor();

            if (plugin != nullptr)
                expectNoThreadLeftIn (destroyInstance (plugin));
        }

        /** Loads a new instance and opens its editor, and waits until the page shows; returns
            the helper it started. */
        pid_t openAndWaitForThePage()
        {
            juce::String error;
            plugin = loadPlugin (formats, fromEnvironment ("VELMORA_VST3"), error);
            EXPECT_NE (plugin, nullptr) << error;

            if (plugin == nullptr)
                return 0;

            return openEditorAndWaitForThePage();
        }

        /** Opens the instance's editor and waits until its page shows; returns the helper it
            started. */
        pid_t openEditorAndWaitForThePage()
        {
            keepXErrorsFromEndingTheHost();
            editor.reset (plugin->createEditorIfNeeded());
            EXPECT_NE (editor, nullptr);

            if (editor == nullptr)
                return 0;

            window = std::make_unique<EditorWindow> (editor.get());

            const auto start = now();
            bool shown = false;

            while (! (shown = pageShows ("web-view-helper-page")) && now() - start < (juce::uint32) pageStartMs)
                pump (200);

            EXPECT_TRUE (shown) << "the page did not start";
            return shown ? webViewHelperOf (::getpid()) : 0;
        }

        /** Whether the page runs and shows the parameters: the big knob's first ticks turn
            coral once it has heard from its relay. Before that the web view shows a blank
            ground, which must not count: a helper killed then would still be loading the page. */
        bool pageShows (const juce::String& artefact)
        {
            const auto shot = screenshotAsArtefact (artefact);
            return shot.isValid() && heroTickLitAt (shot, editor->getScreenPosition() + heroTick (5)) == std::optional<bool> (true);
        }

        /** Kills the helper as the system would, and waits until it has died. It stays a child
            of this process, which the web view reaps. */
        void killHelper (pid_t helper)
        {
            ASSERT_EQ (::kill (helper, SIGKILL), 0);

            const auto start = now();

            while (statusOf (helper).has_value() && statusOf (helper)->state != 'Z' && now() - start < 10000)
                pump (20);

            ASSERT_FALSE (statusOf (helper).has_value() && statusOf (helper)->state != 'Z') << "the helper did not die";
        }

        void closeEditor()
        {
            window.reset();
            editor.reset();
        }

        juce::AudioPluginFormatManager formats;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<EditorWindow> window;
    };

    constexpr auto readyFileVariable = "VELMORA_KILLED_HOST_READY_FILE";
}

TEST_F (WebViewHelper, ItsDeathLeavesTheHostIdleAndTheEditorCloses)
{
    const auto helper = openAndWaitForThePage();
    ASSERT_GT (helper, 0) << "no web view helper among this host's children";

    killHelper (helper);
    pump (500);

    // The host goes on with its editor open; nothing in it may keep working for a helper that
    // is gone. A thread spinning on the helper's closed pipe burns about a second each second;
    // the editor's own work, even on a loaded machine, stays far below half of that.
    const auto cpuBefore = cpuSecondsOfThisProcess();
    const auto wallBefore = now();
    pump (2000);
    const auto burnt = cpuSecondsOfThisProcess() - cpuBefore;
    const auto wall = (double) (now() - wallBefore) / 1000.0;
    EXPECT_LT (burnt, 0.5 * wall) << "the host burnt " << burnt << " s of processor time in " << wall
                                   << " s after its web view helper died";

    // Where the page was, the window shows whatever its background is; closing it must work.
    screenshotAsArtefact ("web-view-helper-killed");
    {
        const Watchdog watchdog (30, "closing the editor did not return within 30 s after its web view helper died");
        closeEditor();
    }

    EXPECT_EQ (webViewHelperOf (::getpid()), 0);
    EXPECT_FALSE (statusOf (helper).has_value()) << "the dead helper was not reaped";
}

TEST_F (WebViewHelper, AHungHelperIsEndedWhenTheEditorCloses)
{
    const auto helper = openAndWaitForThePage();
    ASSERT_GT (helper, 0) << "no web view helper among this host's children";

    // Stopped, it can neither quit when asked nor be ended by a request to terminate.
    ASSERT_EQ (::kill (helper, SIGSTOP), 0);

    {
        const Watchdog watchdog (30, "closing the editor did not return within 30 s while its web view helper hung", helper);
        closeEditor();
    }

    EXPECT_FALSE (statusOf (helper).has_value()) << "the hung helper was left behind";

    if (statusOf (helper).has_value())
    {
        ::kill (helper, SIGKILL);
        ::waitpid (helper, nullptr, 0);
    }
}

TEST_F (WebViewHelper, ItsDeathNeverEndsTheHost)
{
    // A host that leaves SIGPIPE at its default action, which ends the process.
    ASSERT_TRUE (pipeSignalState().defaultAction);

    const auto helper = openAndWaitForThePage();
    ASSERT_GT (helper, 0) << "no web view helper among this host's children";

    killHelper (helper);

    // The host's automation goes on moving the parameters, which the editor passes on to the
    // page it believes is there.
    auto& velmora = *plugin->getParameters()[0];

    for (int i = 0; i <= 10; ++i)
    {
        velmora.setValueNotifyingHost ((float) i / 10.0f);
        pump (100);
    }

    {
        const Watchdog watchdog (30, "closing the editor did not return within 30 s after its web view helper died");
        closeEditor();
    }

    // Still here, and nothing of the signal's handling was changed for the host or left behind.
    const auto after = pipeSignalState();
    EXPECT_TRUE (after.defaultAction);
    EXPECT_FALSE (after.blocked);
    EXPECT_FALSE (after.pending);
}

// Run only as the host killed by AnOrphanedHelperEnds: opens the editor, names its helper in the
// file it is given once the page shows, and waits to be killed.
TEST_F (WebViewHelper, HostKilledWithItsEditorOpen)
{
    const char* readyFile = std::getenv (readyFileVariable);

    if (readyFile == nullptr)
        GTEST_SKIP() << "only run by AnOrphanedHelperEnds";

    const auto helper = openAndWaitForThePage();
    ASSERT_GT (helper, 0) << "no web view helper among this host's children";

    const juce::File ready (readyFile);
    const auto partial = ready.getSiblingFile (ready.getFileName() + ".partial");
    ASSERT_TRUE (partial.replaceWithText (juce::String (helper)));
    ASSERT_TRUE (partial.moveFileTo (ready));

    pump (60000);
    ADD_FAILURE() << "not killed";
}

TEST (WebViewHelperOfAKilledHost, AnOrphanedHelperEnds)
{
    // The helper of a killed host comes to this process, which can then watch and reap it.
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);

    const auto ready = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getNonexistentChildFile ("velmora-killed-host", ".ready");

    // The host: this program again, running the scenario above.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const std::string filter = "--gtest_filter=WebViewHelper.HostKilledWithItsEditorOpen";
    const char* arguments[] { self.c_str(), filter.c_str(), nullptr };
    ::setenv (readyFileVariable, ready.getFullPathName().toRawUTF8(), 1);

    const auto host = ::fork();
    ASSERT_GE (host, 0);

    if (host == 0)
    {
        ::closefrom (3);
        ::execv (self.c_str(), const_cast<char* const*> (arguments));
        ::_exit (127);
    }

    ::unsetenv (readyFileVariable);
    int hostStatus = 0;
    bool hostEnded = false;
    const auto start = now();

    while (! ready.existsAsFile() && ! hostEnded && now() - start < 60000)
    {
        hostEnded = ::waitpid (host, &hostStatus, WNOHANG) == host;
        juce::Thread::sleep (100);
    }

    const auto helper = (pid_t) ready.loadFileAsString().getIntValue();
    ready.deleteFile();

    if (! hostEnded)
    {
        ::kill (host, SIGKILL);
        ::waitpid (host, &hostStatus, 0);
    }

    ASSERT_FALSE (hostEnded) << "the host ended before it was killed";
    ASSERT_GT (helper, 0) << "the host never named its helper";

    // Now its own parent, the helper no longer has anyone to talk to.
    const auto orphanedAt = now();
    const auto cpuAtOrphaning = statusOf (helper).has_value() ? statusOf (helper)->cpuSeconds : 0.0;
    double cpuLastSeen = cpuAtOrphaning;
    bool helperEnded = false;

    while (! helperEnded && now() - orphanedAt < 20000)
    {
        if (const auto s = statusOf (helper); s.has_value())
            cpuLastSeen = s->cpuSeconds;

        int status = 0;
        helperEnded = ::waitpid (helper, &status, WNOHANG) == helper;
        juce::Thread::sleep (100);
    }

    EXPECT_TRUE (helperEnded) << "the helper still ran " << (now() - orphanedAt) / 1000 << " s after its host was killed, "
                              << "having burnt " << (cpuLastSeen - cpuAtOrphaning) << " s of processor time since";

    if (! helperEnded)
    {
        ::kill (helper, SIGKILL);
        ::waitpid (helper, nullptr, 0);
    }

    // The web view's own processes, started by the helper, came to this process as well; they
    // end once the helper has gone. Any still here are ended, so that none outlives the test.
    const auto leftSince = now();

    while (! childrenOf (::getpid()).empty() && now() - leftSince < 10000)
    {
        while (::waitpid (-1, nullptr, WNOHANG) > 0) {}
        juce::Thread::sleep (100);
    }

    for (auto pid : childrenOf (::getpid()))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F (WebViewHelper, NoProgramTheHostStartsHoldsItsPipes)
{
    const auto helper = openAndWaitForThePage();
    ASSERT_GT (helper, 0) << "no web view helper among this host's children";

    const auto channels = channelsOf (helper);
    ASSERT_EQ (channels.size(), 2) << "the helper's command line names no pipes";
    EXPECT_TRUE (channels[0].startsWith ("pipe:") && channels[1].startsWith ("pipe:")) << channels.joinIntoString (" ");

    // A host starts other programs, which inherit what it leaves open. One holding the host's
    // end of a pipe would keep it open after the host died, and the orphaned helper would never
    // see its end.
    pid_t other = 0;
    const char* arguments[] { "sleep", "60", nullptr };
    ASSERT_EQ (::posix_spawnp (&other, "sleep", nullptr, nullptr, const_cast<char* const*> (arguments), environ), 0);

    const auto held = descriptorsOf (other);
    ::kill (other, SIGKILL);
    ::waitpid (other, nullptr, 0);

    for (const auto& [number, target] : held)
        EXPECT_FALSE (channels.contains (target)) << "the program the host started holds the helper's " << target
                                                  << " as its descriptor " << number;
}

namespace
{
    /** Writes one command as the web view's native side does: its length, then its JSON. */
    bool sendToHelper (int fd, const juce::String& json)
    {
        const auto length = (size_t) json.getNumBytesAsUTF8();
        juce::MemoryBlock message (&length, sizeof (length));
        message.append (json.toRawUTF8(), length);
        return ::write (fd, message.getData(), message.getSize()) == (ssize_t) message.getSize();
    }

    /** A web view helper started as the web view starts it (the launcher JUCE writes out loads
        the plug-in's module and runs its entry point), on pipes of this test's own. */
    struct HelperOnOwnPipes
    {
        pid_t pid = 0;
        int toHelper = -1, fromHelper = -1;

        bool start()
        {
            const auto launcher = fromEnvironment ("VELMORA_WEB_VIEW_LAUNCHER").getFullPathName().toStdString();
            const auto module = fromEnvironment ("VELMORA_VST3").getChildFile ("Contents/x86_64-linux/Velmora.so")
                                    .getFullPathName().toStdString();
            int commands[2], answers[2];

            if (::pipe2 (commands, O_CLOEXEC) != 0 || ::pipe2 (answers, O_CLOEXEC) != 0)
                return false;

            const auto helperReads = std::to_string (commands[0]), helperWrites = std::to_string (answers[1]);
            const char* arguments[] { launcher.c_str(), module.c_str(), "juce_gtkWebkitMain", module.c_str(),
                                      "--juce-gtkwebkitfork-child", helperReads.c_str(), helperWrites.c_str(), nullptr };

            pid = ::fork();

            if (pid == 0)
            {
                ::fcntl (commands[0], F_SETFD, 0);
                ::fcntl (answers[1], F_SETFD, 0);
                ::execv (arguments[0], const_cast<char* const*> (arguments));
                ::_exit (127);
            }

            ::close (commands[0]);
            ::close (answers[1]);
            toHelper = commands[1];
            fromHelper = answers[0];
            return pid > 0;
        }

        /** Sends what the web view sends first and waits for the window the helper made. */
        bool startWebView()
        {
            if (! sendToHelper (toHelper, R"({"cmd":"init","params":{"nativeIntegrationsEnabled":false,)"
                                          R"("userAgent":"","userScript":"","allowedOrigin":""}})"))
                return false;

            pollfd answer { fromHelper, POLLIN, 0 };
            unsigned long window = 0;
            return ::poll (&answer, 1, 30000) == 1 && ::read (fromHelper, &window, sizeof (window)) == (ssize_t) sizeof (window) && window != 0;
        }

        /** What a host that dies leaves: both its ends closed. */
        void closeHostsEnds()
        {
            ::close (std::exchange (toHelper, -1));
            ::close (std::exchange (fromHelper, -1));
        }

        /** Whether it ended within the time given; reaped either way, killed if it had not. */
        bool endsWithin (int milliseconds, double& cpuSecondsBurnt)
        {
            const auto start = now();
            const auto cpuAtStart = statusOf (pid).has_value() ? statusOf (pid)->cpuSeconds : 0.0;
            cpuSecondsBurnt = 0.0;

            while (now() - start < (juce::uint32) milliseconds)
            {
                if (const auto s = statusOf (pid); s.has_value())
                    cpuSecondsBurnt = s->cpuSeconds - cpuAtStart;

                if (::waitpid (pid, nullptr, WNOHANG) == pid)
                    return true;

                juce::Thread::sleep (50);
            }

            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            return false;
        }

        ~HelperOnOwnPipes()
        {
            if (toHelper >= 0) ::close (toHelper);
            if (fromHelper >= 0) ::close (fromHelper);
        }
    };
}

// However its host goes (crashed, killed, or ended without a word), the helper is left with the
// ends of two pipes that nobody holds any more. Here no window of the host's goes with it, which
// on X11 would often end the helper by itself: only the pipes tell it.
TEST (WebViewHelperAlone, EndsWhenItsHostsEndsClose)
{
    struct Case { const char* when; bool webViewStarted; };

    for (const auto& c : { Case { "before it was told to start its web view", false },
                           Case { "while its web view runs", true } })
    {
        SCOPED_TRACE (c.when);

        HelperOnOwnPipes helper;
        ASSERT_TRUE (helper.start());

        if (c.webViewStarted)
            ASSERT_TRUE (helper.startWebView()) << "the helper never made its window";

        helper.closeHostsEnds();

        double burnt = 0.0;
        EXPECT_TRUE (helper.endsWithin (10000, burnt)) << "the helper still ran 10 s after its host's ends closed, "
                                                       << "having burnt " << burnt << " s of processor time";
    }
}

//==============================================================================
namespace
{
    /** How the editor's helper stands when the editor closes: as the user leaves it, dead
        (WebKit crashed or the system killed it), or hung (it can no longer quit when asked). */
    enum class HelperAtClose { running, killed, hung };

    /** The descriptors open in `after` and not in `before`, with what each refers to. */
    juce::String openedSince (const std::map<int, juce::String>& before, const std::map<int, juce::String>& after)
    {
        juce::StringArray opened;

        for (const auto& [number, target] : after)
            if (const auto found = before.find (number); found == before.end() || found->second != target)
                opened.add (juce::String (number) + " -> " + target);

        return opened.isEmpty() ? juce::String ("none") : opened.joinIntoString (", ");
    }

    class WebViewHelperOpenFiles : public WebViewHelper
    {
    protected:
        /** Opens the instance's editor, waits for its page, leaves the helper as asked and closes
            the editor, which has reaped the helper once it is gone. */
        void openAndClose (HelperAtClose helperAtClose)
        {
            const auto helper = openEditorAndWaitForThePage();
            ASSERT_GT (helper, 0) << "no web view helper among this host's children";

            if (helperAtClose == HelperAtClose::killed)
                ASSERT_NO_FATAL_FAILURE (killHelper (helper));

            if (helperAtClose == HelperAtClose::hung)
                ASSERT_EQ (::kill (helper, SIGSTOP), 0);

            {
                const Watchdog watchdog (30, "closing the editor did not return within 30 s", helper);
                closeEditor();
            }

            ASSERT_FALSE (statusOf (helper).has_value()) << "the editor closed without reaping its helper";
        }

        /** This process's open descriptors: the numbers in /proc/self/fd. */
        static std::map<int, juce::String> openFiles() { return descriptorsOf (::getpid()); }

        static constexpr int openings = 3;
    };
}

// A host keeps the instance while the user closes and opens its editor, any number of times.
// What the first editor opens for good (the display's connection, say) stays open after it;
// every editor after it must leave exactly as many files open, however its helper ended.
TEST_F (WebViewHelperOpenFiles, EditorOpenedAgainLeavesNoFileOpen)
{
    juce::String error;
    plugin = loadPlugin (formats, fromEnvironment ("VELMORA_VST3"), error);
    ASSERT_NE (plugin, nullptr) << error;

    struct Case { const char* helper; HelperAtClose atClose; };

    for (const auto& c : { Case { "helper left running", HelperAtClose::running },
                           Case { "helper killed", HelperAtClose::killed },
                           Case { "helper hung", HelperAtClose::hung } })
    {
        SCOPED_TRACE (c.helper);

        ASSERT_NO_FATAL_FAILURE (openAndClose (c.atClose));
        const auto afterFirst = openFiles();

        for (int i = 1; i < openings; ++i)
            ASSERT_NO_FATAL_FAILURE (openAndClose (c.atClose));

        const auto afterLast = openFiles();
        EXPECT_EQ (afterLast.size(), afterFirst.size()) << openings - 1 << " more openings of the editor left open: "
                                                        << openedSince (afterFirst, afterLast);
    }
}

// A host that makes a new instance, opens its editor, and deletes both, again and again: the
// module unloads with each last instance, and nothing it opened may stay open.
TEST_F (WebViewHelperOpenFiles, EachNewInstanceAndItsEditorLeaveNoFileOpen)
{
    std::map<int, juce::String> afterFirst;

    for (int i = 0; i < openings; ++i)
    {
        SCOPED_TRACE ("instance " + juce::String (i + 1));

        juce::String error;
        plugin = loadPlugin (formats, fromEnvironment ("VELMORA_VST3"), error);
        ASSERT_NE (plugin, nullptr) << error;

        ASSERT_NO_FATAL_FAILURE (openAndClose (HelperAtClose::running));
        expectNoThreadLeftIn (destroyInstance (plugin));

        if (i == 0)
            afterFirst = openFiles();
    }

    const auto afterLast = openFiles();
    EXPECT_EQ (afterLast.size(), afterFirst.size()) << openings - 1 << " more instances with their editors left open: "
                                                    << openedSince (afterFirst, afterLast);
}
