#pragma once

// A second process for tests of what two processes do at once: this very test program run again
// on one test, which knows it is the child by an environment variable. The two hold a pair of
// pipes, so that the parent knows when the child is ready and both can begin together.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport
{

/** The variable that tells a run of the test program that it is a child, and what to do. */
inline constexpr const char* childRoleVariable = "VELMORA_TEST_CHILD_ROLE";

// The child's ends of the two pipes, at numbers no test program opens by itself.
inline constexpr int childGoDescriptor = 200;
inline constexpr int childReadyDescriptor = 201;

/** In a child, its role; nothing in a test run of its own, where a child's test is skipped. */
inline std::optional<std::string> childRole()
{
    const char* role = std::getenv (childRoleVariable);
    return role == nullptr ? std::nullopt : std::optional<std::string> (role);
}

/** In a child: one byte to the parent, which counts them (see TestChild::waitForSteps). */
inline void childTellsAStep()
{
    const char step = 's';
    while (::write (childReadyDescriptor, &step, 1) < 0 && errno == EINTR) {}
}

/** In a child: tells the parent it is ready, then waits until the parent says go (or goes). */
inline void childReadyThenWaitForGo()
{
    childTellsAStep();

    char go = 0;
    while (::read (childGoDescriptor, &go, 1) < 0 && errno == EINTR) {}
}

/** In a child that was told to go: whether the parent has since told it to stop (or gone). */
inline bool childToldToStop()
{
    ::fcntl (childGoDescriptor, F_SETFL, ::fcntl (childGoDescriptor, F_GETFL) | O_NONBLOCK);
    char stop = 0;
    ssize_t got;

    while ((got = ::read (childGoDescriptor, &stop, 1)) < 0 && errno == EINTR) {}

    return got >= 0;    // a byte, or the end of the pipe
}

/** The test program run again on one test (a full name, "Suite.Test"), as a child with a role.
    Its environment is this process's, HOME included, plus the role. */
class TestChild
{
public:
    TestChild (const std::string& testName, const std::string& role)
    {
        int go[2], ready[2];

        if (::pipe2 (go, O_CLOEXEC) != 0)
            return;

        if (::pipe2 (ready, O_CLOEXEC) != 0)
        {
            ::close (go[0]);
            ::close (go[1]);
            return;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, go[0], childGoDescriptor);
        posix_spawn_file_actions_adddup2 (&actions, ready[1], childReadyDescriptor);

        std::vector<std::string> environment;

        for (char** e = environ; *e != nullptr; ++e)
            if (std::string (*e).rfind (std::string (childRoleVariable) + "=", 0) != 0)
                environment.emplace_back (*e);

        environment.push_back (std::string (childRoleVariable) + "=" + role);

        std::vector<char*> envp;

        for (auto& entry : environment)
            envp.push_back (entry.data());

        envp.push_back (nullptr);

        std::string program = "/proc/self/exe";
        std::string filter = "--gtest_filter=" + testName;
        std::string brief = "--gtest_brief=1";
        char* argv[] { program.data(), filter.data(), brief.data(), nullptr };

        if (::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);

        // Only the child keeps its ends, so that either side sees the other go.
        ::close (go[0]);
        ::close (ready[1]);
        goWriter = go[1];
        readyReader = ready[0];
    }

    ~TestChild()
    {
        finish();

        if (readyReader >= 0)
            ::close (readyReader);
    }

    bool started() const    { return pid > 0; }

    /** Waits until the child says it is ready; false when it ended first. */
    bool waitUntilReady()    { return waitForSteps (1); }

    /** Waits for the child's next steps (childTellsAStep); false when it ended first. */
    bool waitForSteps (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            char step = 0;
            ssize_t got;

            while ((got = ::read (readyReader, &step, 1)) < 0 && errno == EINTR) {}

            if (got != 1)
                return false;
        }

        return true;
    }

    /** Forgets the steps the child has told so far without waiting for more. */
    void forgetStepsSoFar()
    {
        const int flags = ::fcntl (readyReader, F_GETFL);
        ::fcntl (readyReader, F_SETFL, flags | O_NONBLOCK);
        char steps[256];
        ssize_t got;

        while ((got = ::read (readyReader, steps, sizeof (steps))) > 0 || (got < 0 && errno == EINTR)) {}

        ::fcntl (readyReader, F_SETFL, flags);
    }

    /** Lets a child that waits in childReadyThenWaitForGo go on. */
    void go()
    {
        if (goWriter >= 0)
        {
            const char go = 'g';
            while (::write (goWriter, &go, 1) < 0 && errno == EINTR) {}
        }
    }

    /** Tells the child to stop (childToldToStop) or lets it go on if it still waits, waits for
        its end, and tells whether it exited with 0: each of its test's expectations held. */
    bool finish()
    {
        if (goWriter >= 0)
        {
            ::close (goWriter);
            goWriter = -1;
        }

        if (pid > 0)
        {
            int status = 0;
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            pid = -1;
            succeeded = WIFEXITED (status) && WEXITSTATUS (status) == 0;
        }

        return succeeded;
    }

private:
    pid_t pid = -1;
    int goWriter = -1, readyReader = -1;
    bool succeeded = false;
};

} // namespace testsupport
