// Modules loaded at run time over dlopen: parts of the program that pull in
// large libraries (the MIME parser, the keyring's client) live in modules of
// their own, so that a start which never needs them never loads them.
//
// A module is found by its file name, <name>.so, along the program's own
// library search path (its RUNPATH: the build tree's module folder, or the
// installed private one; the installed RUNPATH is that folder alone).
#include "platform/dos.h"
#include "platform/internal.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

using platform::HandleTable;

// A loaded module: the dlopen handle, closed when the last user lets go.
struct Module {
    void *library = nullptr;
    ~Module() { if (library) dlclose(library); }
};

static struct {
    HandleTable<Module> modules;   // every module loaded and not yet freed
} loader;

// The first part of dlerror's text that fits the caller's buffer.
static void failureName(PSZ pszName, ULONG cbName, const char *text)
{
    if (!pszName || cbName == 0) return;
    snprintf(pszName, cbName, "%s", text ? text : "");
}

APIRET DosLoadModule(PSZ pszName, ULONG cbName, PCSZ pszModname, HMODULE *phmod)
{
    if (!phmod) return ERROR_INVALID_PARAMETER;
    *phmod = 0;
    if (!pszModname || !*pszModname || strchr(pszModname, '/')) return ERROR_INVALID_PARAMETER;
    std::string file = std::string(pszModname) + ".so";
    void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        failureName(pszName, cbName, dlerror());
        return ERROR_FILE_NOT_FOUND;
    }
    auto module = std::make_shared<Module>();
    module->library = library;
    *phmod = loader.modules.add(module);
    return NO_ERROR;
}

APIRET DosQueryProcAddr(HMODULE hmod, ULONG ulOrdinal, PCSZ pszName, PFN *ppfn)
{
    if (!ppfn) return ERROR_INVALID_PARAMETER;
    *ppfn = nullptr;
    if (ulOrdinal != 0 || !pszName) return ERROR_INVALID_PARAMETER;   // by name only
    std::shared_ptr<Module> module = loader.modules.find(hmod);
    if (!module) return ERROR_INVALID_HANDLE;
    void *address = dlsym(module->library, pszName);
    if (!address) return ERROR_PROC_NOT_FOUND;
    *ppfn = reinterpret_cast<PFN>(address);
    return NO_ERROR;
}

APIRET DosFreeModule(HMODULE hmod)
{
    return loader.modules.remove(hmod) ? NO_ERROR : ERROR_INVALID_HANDLE;
}
