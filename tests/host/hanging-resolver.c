/*  Preloaded into an editor host test, it stands in for a network whose resolver never answers:
    every look-up of a host name blocks for good in the thread that asked (getaddrinfo, which
    libcurl's resolver thread and the framework's sockets call, and the older gethostbyname
    family). Numeric addresses given to getaddrinfo are answered as usual: they need no
    resolver. Nothing is ever sent to a name server.

    The test reads two symbols of it: one that says it is in force (so a module built for a
    named test site only ever names that site under it), and the number of look-ups waiting. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <stddef.h>
#include <unistd.h>

static volatile int lookupsWaiting;

int velmora_test_resolver_hangs (void)
{
    return 1;
}

int velmora_test_lookups_waiting (void)
{
    return __atomic_load_n (&lookupsWaiting, __ATOMIC_SEQ_CST);
}

static int isNumericHost (const char* name)
{
    unsigned char address[16];
    return name == NULL || inet_pton (AF_INET, name, address) == 1 || inet_pton (AF_INET6, name, address) == 1;
}

static void waitForever (void)
{
    __atomic_add_fetch (&lookupsWaiting, 1, __ATOMIC_SEQ_CST);

    for (;;)
        sleep (3600);
}

int getaddrinfo (const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    static int (*systemGetaddrinfo) (const char*, const char*, const struct addrinfo*, struct addrinfo**);

    if (isNumericHost (node) || (hints != NULL && (hints->ai_flags & AI_NUMERICHOST) != 0))
    {
        if (systemGetaddrinfo == NULL)
            systemGetaddrinfo = (int (*) (const char*, const char*, const struct addrinfo*, struct addrinfo**))
                                    dlsym (RTLD_NEXT, "getaddrinfo");

        return systemGetaddrinfo (node, service, hints, result);
    }

    waitForever();
    return EAI_AGAIN;
}

struct hostent* gethostbyname (const char* name)
{
    (void) name;
    waitForever();
    return NULL;
}

struct hostent* gethostbyname2 (const char* name, int family)
{
    (void) name; (void) family;
    waitForever();
    return NULL;
}

int gethostbyname_r (const char* name, struct hostent* entry, char* buffer, size_t length,
                     struct hostent** result, int* error)
{
    (void) name; (void) entry; (void) buffer; (void) length; (void) result; (void) error;
    waitForever();
    return -1;
}

int gethostbyname2_r (const char* name, int family, struct hostent* entry, char* buffer, size_t length,
                      struct hostent** result, int* error)
{
    (void) name; (void) family; (void) entry; (void) buffer; (void) length; (void) result; (void) error;
    waitForever();
    return -1;
}
