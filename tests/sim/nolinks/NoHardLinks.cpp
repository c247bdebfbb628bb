// Preloaded into a program (LD_PRELOAD), this makes every hard link fail as
// on a file system that has none (FAT, exFAT, some network mounts), so the
// tests can run the account lock's fallback for such a drive without one.

#include <cerrno>

extern "C" {

int link(const char*, const char*) {
    errno = EPERM;
    return -1;
}

int linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

}
