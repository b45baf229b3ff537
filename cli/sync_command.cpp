// nemiro-cli sync: what belongs to the command around a sync run (the password's sources, the
// progress line on a terminal, the exit status); the run itself is the sync layer's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <thread>

#include "cli/commands.h"
#include "cli/options.h"
#include "core/escape.h"
#include "core/fd.h"
#include "core/file_error.h"

namespace nemiro::cli {

namespace {

constexpr std::chrono::seconds kPasswordCommandTime(60);
// Longer is refused rather than cut: a cut password would only fail at the server, unexplained.
constexpr size_t kMaxPasswordBytes = 4096;

// Asked on the terminal without echo; nothing when there is no terminal to ask on or the
// answer is empty (a bare Enter: no password, the server's refusal stands).
std::optional<std::string> ReadPassword(const std::string& user, const std::string& url) {
    if (!isatty(STDIN_FILENO)) {
        return std::nullopt;
    }
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) {
        return std::nullopt;
    }
    // Echo goes off before the prompt shows: the flush drops what was typed ahead of it,
    // never an answer to it.
    termios old{};
    const bool terminal = tcgetattr(fileno(tty), &old) == 0;
    if (terminal) {
        termios silent = old;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &silent);
    }
    // Both come from the state file, which anything may have written.
    std::fprintf(
        tty, "%s のパスワード（%s）: ", user.empty() ? "サーバー" : EscapeUntrusted(user).c_str(),
        EscapeUntrusted(url).c_str());
    std::fflush(tty);
    std::string password;
    for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) {
        password += char(c);
    }
    if (terminal) {
        tcsetattr(fileno(tty), TCSANOW, &old);
    }
    std::fputs("\n", tty);
    std::fclose(tty);
    if (password.empty()) {
        return std::nullopt;
    }
    return password;
}

// How a password command went: its first line as read, up to one byte beyond the limit (room
// for a CR), and how it ended.
struct CommandRun {
    std::string line;
    bool printed = false;   // anything at all came
    bool overlong = false;  // more of the first line came than `line` holds
    bool timedOut = false;
    int status = 0;  // waitpid's
    int error = 0;   // errno when it could not be started
};

// The controlling terminal, if any, and whether this program is in its foreground: if so the
// command gets the foreground for as long as it runs, so that it can ask on the terminal (a
// key store's passphrase) as it could under popen.
struct Terminal {
    Descriptor fd;
    termios modes{};
    bool foreground = false, haveModes = false;

    Terminal() : fd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {
        foreground = fd.valid() && ::tcgetpgrp(fd.get()) == ::getpgrp();
        haveModes = foreground && ::tcgetattr(fd.get(), &modes) == 0;
    }

    // Back to this program's group, with the modes it had: a command killed while it asked
    // without echo cannot restore them itself. From the background, as the program now is,
    // changing either would stop it with SIGTTOU.
    void TakeBack(bool restoreModes) {
        if (!foreground) {
            return;
        }
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, &old);
        ::tcsetpgrp(fd.get(), ::getpgrp());
        if (restoreModes && haveModes) {
            ::tcsetattr(fd.get(), TCSANOW, &modes);
        }
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
    }
};

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds TimeLeft(Clock::time_point deadline) {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

// The child's side of the fork: the terminal's foreground, the pipe as standard output, then the
// shell. Only async-signal-safe calls here.
[[noreturn]] void ExecShell(const Terminal& terminal, const Descriptor& input, char* const argv[]) {
    ::setpgid(0, 0);
    if (terminal.foreground) {
        // Taken before the exec, so that the command never reads the terminal from the
        // background (SIGTTIN would stop it).
        sigset_t ttou, old;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, &old);
        ::tcsetpgrp(terminal.fd.get(), ::getpid());
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    // dup2 onto itself would keep close-on-exec.
    const bool moved = input.get() == STDOUT_FILENO
                           ? ::fcntl(STDOUT_FILENO, F_SETFD, 0) == 0
                           : ::dup2(input.get(), STDOUT_FILENO) == STDOUT_FILENO;
    if (moved) {
        ::execve("/bin/sh", argv, environ);
    }
    ::_exit(127);
}

// The command's output read to its end, keeping its first line: a command blocked on a full pipe
// would never exit.
void ReadOutput(const Descriptor& output, Clock::time_point deadline, CommandRun& run) {
    bool lineDone = false;
    char buffer[4096];
    for (;;) {
        if (TimeLeft(deadline).count() <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd ready{output.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(TimeLeft(deadline).count()));
        if (polled < 0 && errno != EINTR) {
            break;  // as at the end: the wait that follows is bounded too
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t got =
            RetryOnEintr([&] { return ::read(output.get(), buffer, sizeof buffer); });
        if (got <= 0) {
            break;
        }
        run.printed = true;
        for (ssize_t i = 0; i < got && !lineDone; ++i) {
            if (buffer[i] == '\n') {
                lineDone = true;
            } else if (run.line.size() <= kMaxPasswordBytes) {
                run.line += buffer[i];
            } else {
                run.overlong = true;
            }
        }
    }
}

// Until the child has ended or the time is up. Not reaped before it is known to have ended: a
// group whose leader is reaped may be another's by the time it is killed.
void WaitForEnd(pid_t child, Clock::time_point deadline, CommandRun& run) {
    while (!run.timedOut) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            break;
        }
        if (TimeLeft(deadline).count() <= 0) {
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs `command` through /bin/sh -c, as popen did, reading its standard output to the end
// within `time`. It runs in a process group of its own so that a command past its time goes
// whole: dash forks even a lone command, and killing the shell alone would leave it running.
CommandRun RunCommand(const std::string& command, std::chrono::milliseconds time) {
    CommandRun run;
    // Ignored by whoever started this program (that passes through exec), SIGCHLD would have
    // the system reap the command, and its exit status would be lost.
    struct sigaction waitable {};
    waitable.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &waitable, nullptr);
    Terminal terminal;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.error = errno;
        return run;
    }
    Descriptor output(pipeFds[0]), input(pipeFds[1]);
    // Made before the fork: the child may only make async-signal-safe calls.
    char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                          const_cast<char*>(command.c_str()), nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        run.error = errno;
        return run;
    }
    if (child == 0) {
        ExecShell(terminal, input, argv);
    }
    // Also here, so that the group is there to be killed whichever of the two runs first.
    ::setpgid(child, child);
    input.Close();

    const Clock::time_point deadline = Clock::now() + time;
    ReadOutput(output, deadline, run);
    WaitForEnd(child, deadline, run);
    if (run.timedOut && ::kill(-child, SIGKILL) != 0) {
        ::kill(child, SIGKILL);  // no group of its own after all: the shell at least
    }
    RetryOnEintr([&] { return ::waitpid(child, &run.status, 0); });
    terminal.TakeBack(run.timedOut);
    return run;
}

// 「終了状態 3」, 「シグナル 9 で終了」: a wait status as a person reads it.
std::string EndOf(int status) {
    if (WIFSIGNALED(status)) {
        return "シグナル " + std::to_string(WTERMSIG(status)) + " で終了";
    }
    return "終了状態 " + std::to_string(WEXITSTATUS(status));
}

// The first line of the command's standard output, without its CR LF; nothing, said on
// `err`, when the command failed, ran out of time or gave no usable password.
std::optional<std::string> RunPasswordCommand(const std::string& command, std::ostream& err) {
    CommandRun run = RunCommand(command, kPasswordCommandTime);
    if (run.error != 0) {
        err << "nemiro-cli: パスワードのコマンドを実行できません。理由：" << ReasonText(run.error)
            << "\n";
        return std::nullopt;
    }
    if (run.timedOut) {
        err << "nemiro-cli: パスワードのコマンドが " << kPasswordCommandTime.count()
            << " 秒たっても終わらないため、止めました。\n";
        return std::nullopt;
    }
    if (run.status != 0) {
        err << "nemiro-cli: パスワードのコマンドが失敗しました（" << EndOf(run.status) << "）。\n";
        return std::nullopt;
    }
    if (!run.overlong && !run.line.empty() && run.line.back() == '\r') {
        run.line.pop_back();
    }
    if (run.overlong || run.line.size() > kMaxPasswordBytes) {
        err << "nemiro-cli: パスワードのコマンドが出力した 1 行目が長すぎます（パスワードは "
            << kMaxPasswordBytes << " バイトまでです）。\n";
        return std::nullopt;
    }
    if (run.line.empty()) {
        err << (run.printed ? "nemiro-cli: パスワードのコマンドが出力した 1 行目が空です。\n"
                            : "nemiro-cli: パスワードのコマンドが何も出力しませんでした。\n");
        return std::nullopt;
    }
    return std::move(run.line);
}

}  // namespace

int RunSync(const std::filesystem::path& folder, const sync::Options& options, std::ostream& out,
            std::ostream& err) {
    sync::Hooks hooks;
    hooks.now = std::time(nullptr);
    if (options.passwordCommand) {
        hooks.password = [&] { return RunPasswordCommand(*options.passwordCommand, err); };
    }
    hooks.askPassword = ReadPassword;
    // A long run shows how far it is, on a terminal only, so that logs stay clean.
    if (isatty(STDERR_FILENO)) {
        hooks.progress = [&err](size_t done, size_t total) {
            if (total >= 50 && (done % 10 == 0 || done == total)) {
                err << "\r同期中 " << done << "/" << total << std::flush;
                if (done == total) {
                    err << "\r\033[K" << std::flush;
                }
            }
        };
    }
    switch (sync::Sync(folder, options, hooks, out, err)) {
        case sync::Outcome::Done:
            return kDone;
        case sync::Outcome::NotAll:
            return kTrouble;
        case sync::Outcome::Usage:
            return kUsage;
    }
    return kTrouble;
}

}  // namespace nemiro::cli
