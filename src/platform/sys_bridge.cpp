// The console bridge of a dedicated server started by a host program: a
// thread waits for one-byte requests on an inherited pipe, runs the command
// found in a shared memory file (type text, read screen lines, get or set the
// screen height) and answers with one byte on the reply pipe.
#include "platform/sys.h"
#include "platform/sys_local.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Command codes expected in the first word of the shared block. With a code outside this list the
// block stays as it was, though BridgeThread still sends its reply byte.
enum {
    BRIDGE_TYPE_TEXT = 2,
    BRIDGE_READ_SCREEN = 3,
    BRIDGE_GET_HEIGHT = 4,
    BRIDGE_SET_HEIGHT = 5,
};

// Set once the thread exists and cleared only by Sys_BridgeStop. It stays true when the thread
// ends by itself, so the stop call still joins it and closes done_pipe.
bool bridge_running;
std::thread bridge_thread;
// Wakes the thread out of its endless poll: Sys_BridgeStop writes to end 1, the thread watches end
// 0. Both are -1 while no pipe is open.
int done_pipe[2] = {-1, -1};
int bridge_file = -1;
int bridge_request = -1;
int bridge_reply = -1;

int32_t ReadWord(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

void WriteWord(uint8_t *p, int32_t v) { memcpy(p, &v, sizeof v); }

void BridgeThread() {
    for (;;) {
        pollfd fds[2] = {{bridge_request, POLLIN, 0}, {done_pipe[0], POLLIN, 0}};
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the request pipe, so a stop wins over a request that is already waiting.
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;

        char request;
        ssize_t n = read(bridge_request, &request, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return;   // the host program closed its end

        struct stat st;
        void *block = MAP_FAILED;
        // The size is taken anew for each request, so the host may resize the file between
        // requests. Four bytes are the least that hold a command code.
        if (fstat(bridge_file, &st) == 0 && st.st_size >= 4)
            block = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, bridge_file, 0);
        if (block == MAP_FAILED) {
            Sys_ConsoleWriteText("Invalid hfileBuffer\n");
            return;
        }
        Sys_BridgeHandleRequest(static_cast<uint8_t *>(block), static_cast<size_t>(st.st_size));
        munmap(block, static_cast<size_t>(st.st_size));

        // Sent after the result is in the shared block, so the host can read it as soon as the
        // byte arrives. The byte is 1 whatever the outcome; success or failure stands in the
        // block's first word.
        char reply = 1;
        while (write(bridge_reply, &reply, 1) < 0 && errno == EINTR) {
        }
    }
}

bool DescriptorOpen(int fd) { return fd > 0 && fcntl(fd, F_GETFD) != -1; }

} // namespace

void Sys_BridgeHandleRequest(uint8_t *block, size_t size) {
    if (size < 4) return;
    int32_t result;
    switch (ReadWord(block)) {
    case BRIDGE_TYPE_TEXT: {
        const char *text = reinterpret_cast<const char *>(block + 4);
        // Bounded by the block, so text without a NUL ends at the last mapped byte.
        size_t len = strnlen(text, size - 4);
        Sys_ConsoleType(text, len);
        result = 1;
        break;
    }
    case BRIDGE_READ_SCREEN:
        if (size < 12) return;
        // The text overwrites the two row arguments, which have been read by then. One row needs a
        // block of 4 + 80 + 1 = 85 bytes, 25 rows need 2005; with less, the result is 0 and the
        // arguments stay.
        result = Sys_ScreenRead(ReadWord(block + 4), ReadWord(block + 8), reinterpret_cast<char *>(block + 4), size - 4);
        break;
    case BRIDGE_GET_HEIGHT:
        if (size < 8) return;
        WriteWord(block + 4, Sys_ScreenHeight());
        result = 1;
        break;
    case BRIDGE_SET_HEIGHT:
        if (size < 8) return;
        result = Sys_ScreenSetHeight(ReadWord(block + 4));
        break;
    default: return;
    }
    WriteWord(block, result);
}

void Sys_BridgeStart(int file_fd, int request_fd, int reply_fd) {
    // A descriptor of 0 means the option was not given, so the bridge stays off without a message.
    if (bridge_running || !file_fd || !request_fd || !reply_fd) return;
    if (!DescriptorOpen(file_fd) || !DescriptorOpen(request_fd) || !DescriptorOpen(reply_fd)) {
        Sys_ConsoleWriteText("Console bridge: a descriptor given by -HFILE, -HPARENT or -HCHILD is not open\n");
        return;
    }
    if (pipe(done_pipe) != 0) {
        Sys_ConsoleWriteText("Couldn't create heventDone\n");
        return;
    }
    // A host program that goes away must not kill the server through SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Stored before the thread starts, because it reads them without a lock.
    bridge_file = file_fd;
    bridge_request = request_fd;
    bridge_reply = reply_fd;
    try {
        bridge_thread = std::thread(BridgeThread);
    } catch (...) {
        close(done_pipe[0]);
        close(done_pipe[1]);
        done_pipe[0] = done_pipe[1] = -1;
        Sys_ConsoleWriteText("Couldn't create ZHOST thread\n");
        return;
    }
    bridge_running = true;
    Sys_ScreenSetHeight(SYS_SCREEN_DEFAULT_LINES);
}

void Sys_BridgeStop() {
    if (!bridge_running) return;
    bridge_running = false;
    char done = 1;
    while (write(done_pipe[1], &done, 1) < 0 && errno == EINTR) {
    }
    // The join lets a request in progress finish, and must come before the closes because the
    // thread still polls done_pipe.
    if (bridge_thread.joinable()) bridge_thread.join();
    close(done_pipe[0]);
    close(done_pipe[1]);
    done_pipe[0] = done_pipe[1] = -1;
}
