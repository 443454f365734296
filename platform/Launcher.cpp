#include "Launcher.h"

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <poll.h>
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <sys/wait.h>
 #include <unistd.h>

extern char** environ;
#endif

namespace velmora::platform
{

#if JUCE_WINDOWS

bool openWithDesktop (const juce::String& addressOrPath)
{
    if (addressOrPath.isEmpty() || addressOrPath.startsWithChar ('-'))
        return false;

    // ShellExecuteEx: the text is never parsed by a command interpreter.
    return juce::Process::openDocument (addressOrPath, {});
}

#else

namespace
{
    constexpr const char* openerName = "xdg-open";

    // How long the caller may wait for the opener to be started; far beyond a fork and an exec.
    constexpr int startLimitMs = 5000;

    /** The opener's full path from PATH; empty when it is not there. Relative and empty PATH
        entries are skipped: they would name folders relative to wherever the host was started. */
    std::string findOpener()
    {
        const char* path = std::getenv ("PATH");

        for (const auto& folder : juce::StringArray::fromTokens (path != nullptr ? path : "", ":", {}))
        {
            if (! juce::File::isAbsolutePath (folder))
                continue;

            const auto candidate = juce::File (folder).getChildFile (openerName);

            if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate.getFullPathName().toStdString();
        }

        return {};
    }

    /** Moves a descriptor above the standard streams (a host may have closed its stdin), so
        that setting up the child's streams cannot overwrite it. */
    int aboveStandardStreams (int fd) noexcept
    {
        if (fd < 0 || fd > STDERR_FILENO)
            return fd;

        const auto moved = ::fcntl (fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close (fd);
        return moved;
    }

    bool closeRange (unsigned first, unsigned last) noexcept
    {
       #ifdef SYS_close_range
        return first > last || ::syscall (SYS_close_range, first, last, 0u) == 0;
       #else
        return false;
       #endif
    }

    /** Closes every descriptor from `first` up but `keep` (which is not below `first`): the
        host's files, sockets and audio devices must not live on in a browser.
        Async-signal-safe. */
    void closeDescriptorsFrom (int first, int keep, int fallbackLimit) noexcept
    {
        if (closeRange ((unsigned) first, (unsigned) keep - 1u) && closeRange ((unsigned) keep + 1u, ~0u))
            return;

        for (int fd = first; fd < fallbackLimit; ++fd)
            if (fd != keep)
                ::close (fd);
    }

    void reportAndExit (int errorPipe, int error) noexcept
    {
        [[maybe_unused]] const auto written = ::write (errorPipe, &error, sizeof (error));
        ::_exit (127);
    }

    /** Waits for a child that is about to exit, for at most `limitMs`. */
    void reap (pid_t child, int limitMs) noexcept
    {
        for (int waited = 0;; waited += 5)
        {
            const auto result = ::waitpid (child, nullptr, WNOHANG);

            // Done, or already reaped by a SIGCHLD handler the host installed.
            if (result == child || (result < 0 && errno != EINTR))
                return;

            if (waited >= limitMs)
                return;

            ::usleep (5000);
        }
    }

    /** Waits for the start report: nothing (every write end closed by the exec) means started. */
    bool openerStarted (int errorPipe) noexcept
    {
        for (int waited = 0; waited < startLimitMs;)
        {
            pollfd readable { errorPipe, POLLIN, 0 };
            const auto ready = ::poll (&readable, 1, 100);

            if (ready < 0 && errno != EINTR)
                return false;

            if (ready <= 0)
            {
                waited += 100;
                continue;
            }

            int error = 0;
            const auto got = ::read (errorPipe, &error, sizeof (error));

            if (got < 0 && errno == EINTR)
                continue;

            return got == 0;
        }

        return false;
    }
}

bool openWithDesktop (const juce::String& addressOrPath)
{
    if (addressOrPath.isEmpty() || addressOrPath.startsWithChar ('-'))
        return false;

    const auto opener = findOpener();

    if (opener.empty())
        return false;

    // Everything the children need is made here: after a fork in a multi-threaded host, the
    // child may only make async-signal-safe calls (no allocation, no locks).
    auto argument = addressOrPath.toStdString();
    char openerArgument0[] = "xdg-open";
    char* const argv[] = { openerArgument0, argument.data(), nullptr };

    rlimit limit {};
    const int fallbackLimit = ::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                  ? (int) juce::jmin<rlim_t> (limit.rlim_cur, 65536) : 65536;

    int errorPipe[2];

    if (::pipe2 (errorPipe, O_CLOEXEC) != 0)
        return false;

    errorPipe[0] = aboveStandardStreams (errorPipe[0]);
    errorPipe[1] = aboveStandardStreams (errorPipe[1]);
    const int nothingToRead = aboveStandardStreams (::open ("/dev/null", O_RDONLY | O_CLOEXEC));

    if (errorPipe[0] < 0 || errorPipe[1] < 0)
    {
        for (const auto fd : { errorPipe[0], errorPipe[1], nothingToRead })
            if (fd >= 0)
                ::close (fd);

        return false;
    }

    // Two forks: the first child starts the opener and exits at once, so this thread reaps it
    // without waiting on the opener, which may keep the browser in the foreground for as long
    // as it runs. The opener itself is adopted and reaped by the system.
    const pid_t starter = ::fork();

    if (starter == 0)
    {
        const pid_t child = ::fork();

        if (child < 0)
            reportAndExit (errorPipe[1], errno);

        if (child > 0)
            ::_exit (0);

        ::setsid();

        if (nothingToRead >= 0)
            ::dup2 (nothingToRead, STDIN_FILENO);

        closeDescriptorsFrom (STDERR_FILENO + 1, errorPipe[1], fallbackLimit);

        sigset_t noSignals;
        ::sigemptyset (&noSignals);
        ::sigprocmask (SIG_SETMASK, &noSignals, nullptr);
        ::signal (SIGPIPE, SIG_DFL);
        ::signal (SIGCHLD, SIG_DFL);

        ::execve (opener.c_str(), argv, environ);
        reportAndExit (errorPipe[1], errno);
    }

    ::close (errorPipe[1]);

    if (nothingToRead >= 0)
        ::close (nothingToRead);

    if (starter < 0)
    {
        ::close (errorPipe[0]);
        return false;
    }

    const auto started = openerStarted (errorPipe[0]);
    ::close (errorPipe[0]);
    reap (starter, startLimitMs);
    return started;
}

#endif

} // namespace velmora::platform
