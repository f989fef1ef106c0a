/* Preloaded into qmvmon by the end-to-end tests: unlinkat as the C library's, but once it has
 * removed a record of an earlier run (a name of 64 hex digits), the first time for a job, it leaves
 * the mark file QV_TEST_FORGET_MARK and waits, so that a test can kill qmvmon right after the
 * removal, as cupsd's kill or a power cut may. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int isRecordName(const char* path) {
    const char* name = strrchr(path, '/');
    name = name != NULL ? name + 1 : path;
    if (strlen(name) != 64) {
        return 0;
    }
    for (; *name != '\0'; ++name) {
        if (!((*name >= '0' && *name <= '9') || (*name >= 'a' && *name <= 'f'))) {
            return 0;
        }
    }
    return 1;
}

int unlinkat(int dirfd, const char* path, int flags) {
    int (*real)(int, const char*, int) = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    const int result = real(dirfd, path, flags);
    const char* mark = getenv("QV_TEST_FORGET_MARK");
    if (result == 0 && mark != NULL && isRecordName(path)) {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            sleep(30);
        }
    }
    return result;
}
