// Starts a program and reports how long it took until a top-level window with the given title
// was mapped, then its peak resident memory a moment later, then ends it.
// Usage: map_wait TITLE SETTLE_MS PROGRAM [ARGS...]; prints "<ms> <VmHWM kB>".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Reads the UTF-8 title, up to 1024 units of 32 bits, that is 4096 bytes. A window without that
// property gives an empty string. Xlib allocates the data, so it's released with XFree after the
// copy.
std::string WindowTitle(Display* display, Window window) {
    Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return title;
}

// Takes the number after the label: "VmHWM:   5120 kB" gives 5120, as strtol skips the blanks and
// stops before the unit. It gives -1 if there is no such line, and has to be called while the
// process still runs.
long PeakResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// SIGKILL can't be caught or ignored, so the wait that follows ends, and it leaves no zombie.
void EndChild(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: map_wait TITLE SETTLE_MS PROGRAM [ARGS...]\n");
        return 2;
    }
    const std::string wanted = argv[1];
    const int settleMs = std::atoi(argv[2]);

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "map_wait: cannot open the display\n");
        return 2;
    }
    // Without a window manager, top-level windows are children of the root window, so the root
    // window's substructure events report their mapping.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // Waits until the server has handled the selection; otherwise a quick program could map its
    // window before events were being reported.
    XSync(display, False);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Closes only the child's copy of the socket. XCloseDisplay would talk to the server over
        // the connection the parent still uses.
        close(ConnectionNumber(display));
        execvp(argv[3], argv + 3);
        std::perror(argv[3]);
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }

    const auto deadline = start + std::chrono::seconds(30);
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    while (true) {
        // Events already read into Xlib's queue don't make the socket readable, so the queue is
        // emptied before polling.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && WindowTitle(display, event.xmap.window) == wanted) {
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                // The time was taken above, so this pause lets memory settle without adding to it.
                usleep(static_cast<useconds_t>(settleMs) * 1000);
                const long peak = PeakResidentKib(pid);
                EndChild(pid);
                std::printf("%.2f %ld\n", ms, peak);
                return 0;
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "map_wait: %s ended before mapping \"%s\"\n", argv[3],
                         wanted.c_str());
            return 1;
        }
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "map_wait: no window \"%s\" within 30 s\n", wanted.c_str());
            EndChild(pid);
            return 1;
        }
        // An X event ends the wait at once, so the 50 ms don't coarsen the measured time; they
        // only bound how late an ended child or the deadline is noticed.
        poll(&connection, 1, 50);
    }
}
