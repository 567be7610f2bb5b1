/* A preloaded library for the mode guardian's tests: every connection a process makes to an
 * X server's local socket (/tmp/.X11-unix/X<n>, also in the abstract namespace) is noted in
 * the file named by QB_X_CONNECT_LOG, one line each: the pid that connected. A fork of the
 * show inherits it, so the log tells whether the guardian ever reached for the X server. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    static int (*real_connect)(int, const struct sockaddr*, socklen_t);
    if (!real_connect)
        real_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    const char* log_path = getenv("QB_X_CONNECT_LOG");
    if (log_path && address && address->sa_family == AF_UNIX && length > sizeof(sa_family_t)) {
        const struct sockaddr_un* unix_address = (const struct sockaddr_un*)address;
        size_t path_bytes = length - offsetof(struct sockaddr_un, sun_path);
        /* An abstract name starts with a zero byte; look past it. */
        if (memmem(unix_address->sun_path, path_bytes, "/tmp/.X11-unix/X", 16)) {
            int log_fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (log_fd >= 0) {
                char line[32];
                int n = snprintf(line, sizeof line, "%d\n", (int)getpid());
                if (write(log_fd, line, n) != n) {
                    /* A lost line shows as a missing connection; nothing else to do. */
                }
                close(log_fd);
            }
        }
    }
    return real_connect(fd, address, length);
}
