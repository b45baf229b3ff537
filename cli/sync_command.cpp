// nemiro-cli sync: what belongs to the command around a sync run (the password's sources, the
// progress line on a terminal, the exit status); the run itself is the sync layer's.

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <ostream>

#include "cli/commands.h"
#include "cli/options.h"

namespace nemiro::cli {

namespace {

// Asked on the terminal without echo; nothing when there is no terminal to ask on.
std::optional<std::string> ReadPassword(const std::string& user, const std::string& url) {
    if (!isatty(STDIN_FILENO)) {
        return std::nullopt;
    }
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty) {
        return std::nullopt;
    }
    std::fprintf(tty, "%s のパスワード（%s）: ", user.empty() ? "サーバー" : user.c_str(),
                 url.c_str());
    std::fflush(tty);
    termios old{};
    const bool terminal = tcgetattr(fileno(tty), &old) == 0;
    if (terminal) {
        termios silent = old;
        silent.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &silent);
    }
    std::string password;
    for (int c; (c = std::fgetc(tty)) != EOF && c != '\n';) {
        password += char(c);
    }
    if (terminal) {
        tcsetattr(fileno(tty), TCSAFLUSH, &old);
    }
    std::fputs("\n", tty);
    std::fclose(tty);
    return password;
}

// The first line of the command's standard output.
std::optional<std::string> RunPasswordCommand(const std::string& command, std::ostream& err) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        err << "nemiro-cli: パスワードのコマンドを実行できません。\n";
        return std::nullopt;
    }
    std::string password;
    for (int c; (c = std::fgetc(pipe)) != EOF && c != '\n' && password.size() < 4096;) {
        password += char(c);
    }
    while (std::fgetc(pipe) != EOF) {
    }
    const int status = ::pclose(pipe);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    if (status != 0) {
        err << "nemiro-cli: パスワードのコマンドが失敗しました（終了状態 " << status << "）。\n";
        return std::nullopt;
    }
    return password;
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
