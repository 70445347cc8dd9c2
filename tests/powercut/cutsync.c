// Preloaded into the programs that run on a cutfs mount: sync(2) and syncfs(2) do what they do and then tell
// the mount (CUTFS_MOUNT, its root) that everything written so far is durable; the kernel does not pass them
// on to a FUSE file system.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

static void tellMount(void) {
    const char *mount = getenv("CUTFS_MOUNT");
    if (mount && *mount) {
        char none;
        (void)getxattr(mount, "user.cutfs.sync", &none, 0);
    }
}

void sync(void) {
    void (*real)(void) = (void (*)(void))dlsym(RTLD_NEXT, "sync");
    if (real) {
        real();
    }
    tellMount();
}

int syncfs(int fd) {
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
    const int r = real ? real(fd) : 0;
    tellMount();
    return r;
}
