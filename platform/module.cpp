// Modules loaded at run time over dlopen: parts of the program that pull in
// large libraries (the MIME parser, the keyring's client) live in modules of
// their own, so that a start which never needs them never loads them.
//
// A module is found by its file name, <name>.so, in the folders of the
// program's own library search path (its RUNPATH: the build tree's module
// folder, or the installed private one), absolute folders only, so never in
// the current folder. The folders are looked up here rather than left to
// dlopen, which searches the RUNPATH of the object that calls it, and that is
// not the program when a sanitizer's runtime stands in for dlopen.
#include "platform/dos.h"
#include "platform/internal.h"

#include <dlfcn.h>
#include <link.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using platform::HandleTable;

// A loaded module: the dlopen handle, closed by DosFreeModule alone. One
// still loaded when the program ends stays mapped to the last: the libraries
// it brought keep their state for the life of the process, as they expect,
// and a thread still in one never runs into unmapped code.
struct Module {
    void *library = nullptr;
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

// The program's library search path, as the dynamic loader resolved it for
// the program itself ($ORIGIN expanded), absolute folders only.
static std::vector<std::string> searchFolders()
{
    std::vector<std::string> folders;
    void *self = dlopen(nullptr, RTLD_LAZY);
    if (!self) return folders;
    Dl_serinfo size;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::vector<char> buffer(size.dls_size);
        Dl_serinfo *info = reinterpret_cast<Dl_serinfo *>(buffer.data());
        *info = size;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; i++) {
                const char *name = info->dls_serpath[i].dls_name;
                if (name && name[0] == '/') folders.push_back(name);
            }
        }
    }
    dlclose(self);
    return folders;
}

// The first of the folders that holds file and loads; null with the first
// failure's text in *why when none does.
static void *openAlong(const std::vector<std::string> &folders, const std::string &file, std::string *why)
{
    for (const std::string &folder : folders) {
        std::string path = folder + (folder.back() == '/' ? "" : "/") + file;
        if (access(path.c_str(), F_OK) != 0) continue;
        void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library) return library;
        if (why->empty()) *why = dlerror();
    }
    if (why->empty()) *why = file + ": not found in the program's library folders";
    return nullptr;
}

APIRET DosLoadModule(PSZ pszName, ULONG cbName, PCSZ pszModname, HMODULE *phmod)
{
    if (!phmod) return ERROR_INVALID_PARAMETER;
    *phmod = 0;
    if (!pszModname || !*pszModname || strchr(pszModname, '/')) return ERROR_INVALID_PARAMETER;
    std::string file = std::string(pszModname) + ".so";
    std::string why;
    void *library = openAlong(searchFolders(), file, &why);
    if (!library) {
        failureName(pszName, cbName, why.c_str());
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
    std::shared_ptr<Module> module = loader.modules.remove(hmod);
    if (!module) return ERROR_INVALID_HANDLE;
    dlclose(module->library);
    return NO_ERROR;
}
