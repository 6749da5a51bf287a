// Folder searches and dynamic loading of shards: opendir with fnmatch, dlopen/dlsym, and the walk
// of a loaded shard's dynamic symbol table.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fnmatch.h>
#include <link.h>

#include <cstdio>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_paths.h"
#include "codegen/shard_load_marker.h"

namespace {

bool is_directory(const char* path) {
    DIR* d = opendir(path);
    if (!d) return false;
    closedir(d);
    return true;
}

struct AnyShard {
    bool found = false;
};

void note_shard(const char*, void* ctx) { static_cast<AnyShard*>(ctx)->found = true; }

// The number of symbols of a DT_GNU_HASH table: past the last chain that any bucket starts.
uint32_t gnu_hash_symbol_count(const uint32_t* table) {
    const uint32_t nbuckets = table[0], symoffset = table[1], bloom_size = table[2];
    const uint32_t* buckets = table + 4 + bloom_size * (sizeof(ElfW(Addr)) / 4);
    const uint32_t* chains = buckets + nbuckets;
    uint32_t last = 0;
    for (uint32_t i = 0; i < nbuckets; ++i)
        if (buckets[i] > last) last = buckets[i];
    if (last < symoffset) return symoffset;
    while ((chains[last - symoffset] & 1) == 0) ++last;
    return last + 1;
}

}  // namespace

int psx_overlay_posix_scan_cache_dir(const char* dir, void (*visit)(const char* name, void* ctx), void* ctx) {
    if (!dir) return 0;
    DIR* d = opendir(dir);
    if (!d) return 0;
    int n = 0;
    while (const dirent* e = readdir(d)) {
        if (fnmatch(kOverlayShardPattern, e->d_name, 0) != 0) continue;
        ++n;
        if (visit) visit(e->d_name, ctx);
    }
    closedir(d);
    return n;
}

int psx_overlay_posix_find_other_cache_tag(const char* folder, const char* own_tag, char* other, size_t size) {
    if (!folder || !own_tag) return 0;
    DIR* d = opendir(folder);
    if (!d) return 0;
    int found = 0;
    while (const dirent* e = readdir(d)) {
        if (fnmatch("cg*", e->d_name, 0) != 0 || std::strcmp(e->d_name, own_tag) == 0) continue;
        char sub[1024];
        if (std::snprintf(sub, sizeof sub, "%s/%s", folder, e->d_name) >= int(sizeof sub) || !is_directory(sub))
            continue;
        AnyShard any;
        psx_overlay_posix_scan_cache_dir(sub, note_shard, &any);
        if (!any.found) continue;
        if (other && size) std::snprintf(other, size, "%s", e->d_name);
        found = 1;
        break;
    }
    closedir(d);
    return found;
}

void* psx_overlay_posix_library_open(const char* path, char* error, size_t size) {
    if (error && size) error[0] = '\0';
    if (!path) return nullptr;
    char why[384];
    if (!overlay_shard_file_check(path, why, sizeof why)) {
        if (error && size) std::snprintf(error, size, "refused before loading: %s", why);
        return nullptr;
    }
    if (shard_load_refused(path)) {
        if (error && size) std::snprintf(error, size, "set aside: the last start ended while loading it");
        return nullptr;
    }
    // Mapping runs the shard's constructors: a start that dies here leaves the marker.
    const ShardLoadMarker marker(path);
    dlerror();
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h && error && size) {
        const char* why = dlerror();
        std::snprintf(error, size, "%s", why ? why : "unknown error");
    }
    return h;
}

void* psx_overlay_posix_library_symbol(void* library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

int psx_overlay_posix_library_entry(void* library, void (*visit)(const char* name, void* address, void* ctx),
                                    void* ctx) {
    if (!library) return -1;
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return -1;
    const ElfW(Addr) base = map->l_addr;
    // The loader relocates these addresses in place on this platform; values below the base are
    // still file-relative.
    auto addr = [base](ElfW(Addr) a) { return a < base ? a + base : a; };
    const ElfW(Sym)* symtab = nullptr;
    const char* strtab = nullptr;
    const uint32_t* hash = nullptr;
    const uint32_t* gnu_hash = nullptr;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
            case DT_SYMTAB: symtab = reinterpret_cast<const ElfW(Sym)*>(addr(d->d_un.d_ptr)); break;
            case DT_STRTAB: strtab = reinterpret_cast<const char*>(addr(d->d_un.d_ptr)); break;
            case DT_HASH: hash = reinterpret_cast<const uint32_t*>(addr(d->d_un.d_ptr)); break;
            case DT_GNU_HASH: gnu_hash = reinterpret_cast<const uint32_t*>(addr(d->d_un.d_ptr)); break;
            default: break;
        }
    }
    if (!symtab || !strtab || (!hash && !gnu_hash)) return -1;
    const uint32_t count = hash ? hash[1] : gnu_hash_symbol_count(gnu_hash);
    int visited = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const ElfW(Sym)& s = symtab[i];
        if (s.st_shndx == SHN_UNDEF || ELF64_ST_BIND(s.st_info) != STB_GLOBAL || ELF64_ST_TYPE(s.st_info) != STT_FUNC)
            continue;
        ++visited;
        if (visit) visit(strtab + s.st_name, reinterpret_cast<void*>(base + s.st_value), ctx);
    }
    return visited;
}

void psx_overlay_posix_library_close(void* library) {
    if (library) dlclose(library);
}
