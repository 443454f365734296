/*  Preloaded into the editor host test, it stands in for a user's desktop: the runtime libraries
    are there (libgtk-3.so.0, libwebkit2gtk-4.1.so.0, ...), but not the -dev packages that add
    the bare development names (libgtk-3.so, ...). A library asked for by such a name, without a
    folder, is not found; everything else loads as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

static int isBareDevelopmentName (const char* file)
{
    if (file == NULL || strchr (file, '/') != NULL)
        return 0;

    const size_t length = strlen (file);
    return length >= 3 && strcmp (file + length - 3, ".so") == 0;
}

void* dlopen (const char* file, int mode)
{
    static void* (*systemDlopen) (const char*, int);

    if (systemDlopen == NULL)
        systemDlopen = (void* (*) (const char*, int)) dlsym (RTLD_NEXT, "dlopen");

    return isBareDevelopmentName (file) ? NULL : systemDlopen (file, mode);
}
