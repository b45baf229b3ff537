// nemiro-cli notify: what is due is decided by the notify layer from the records and what was
// sent; here it is read, sent over the session bus and remembered.

#include <cerrno>
#include <chrono>
#include <ostream>

#include "cli/commands.h"
#include "core/escape.h"
#include "core/state_file.h"
#include "notify/bus.h"
#include "notify/notified.h"

namespace nemiro::cli {

namespace {

// Long enough for a run that waits on the bus to start a notification service (25 s at most
// a call): the timer's run and the login's, started together, then take turns, and the second
// finds everything sent.
constexpr std::chrono::seconds kLockWait(60);

std::string LockProblem(const std::filesystem::path& folder, int error) {
    const std::string file = (folder / notify::kNotifiedLockName).string();
    if (error == EWOULDBLOCK) {
        return "ほかの nemiro-cli notify が " + std::to_string(kLockWait.count()) +
               " 秒たっても終わらないため、何もしていません（ロック「" + file + "」）。";
    }
    return "ファイル「" + file + "」を開けません（二つの通知が同時に動かないためのロックです）。" +
           "理由：" +
           (error == kIsSymbolicLink ? StateLinkReason("通知の記録") : ReasonText(error));
}

void PrintMessages(const std::vector<notify::Message>& messages, std::ostream& out) {
    for (const notify::Message& message : messages) {
        out << EscapeUntrusted(message.summary) << "\n";
        for (const std::string& line : message.lines) {
            out << "  " << EscapeUntrusted(line) << "\n";
        }
    }
}

// Sends the messages in order until one fails; gives how many notices went out.
size_t SendAll(const std::vector<notify::Message>& messages, size_t notices, std::ostream& err) {
    if (messages.empty()) {
        return 0;
    }
    notify::NotificationBus bus;
    std::optional<notify::BusProblem> problem = bus.problem();
    size_t sent = 0;
    for (size_t i = 0; i < messages.size() && !problem; ++i) {
        problem = bus.Send(messages[i]);
        sent += problem ? 0 : messages[i].count;
    }
    if (problem) {
        err << "nemiro-cli: " << problem->cause << "ため、" << notices - sent
            << " 件を通知していません（次の実行でもう一度送ります）。" << problem->detail << "\n";
    }
    return sent;
}

}  // namespace

int RunNotify(const std::filesystem::path& folder, Date today, const notify::Reach& reach,
              bool dryRun, std::ostream& out, std::ostream& err) {
    // A dry run changes nothing, not even the lock file.
    std::optional<StateFileLock> lock;
    if (!dryRun) {
        lock.emplace(folder / notify::kNotifiedLockName, kLockWait);
        if (lock->error() != 0) {
            err << "nemiro-cli: " << LockProblem(folder, lock->error()) << "\n";
            return kTrouble;
        }
    }
    const notify::NotifiedRead read = notify::ReadNotified(folder);
    if (read.error) {
        err << "nemiro-cli: " << notify::DescribeNotifiedError(*read.error) << "\n";
        return kTrouble;
    }
    if (read.malformed) {
        err << "nemiro-cli: " << (folder / notify::kNotifiedFileName).string()
            << " は通知の記録として読めないため、何も通知していません（消すと、次の実行は"
               "初めての実行として今日の分から通知します）。\n";
        return kTrouble;
    }
    const notify::Span span = notify::NoticeSpan(read.notified, today, reach);
    const OccurrenceList list = ListOccurrences(folder, span.first, span.last);
    for (const FileError& error : list.errors) {
        err << Describe(error) << "\n";
    }
    const std::vector<notify::DueNotice> due =
        notify::DueNotices(list.occurrences, read.notified, today, reach);
    const std::vector<notify::Message> messages = notify::Messages(due);
    const int status = list.errors.empty() ? kDone : kTrouble;
    if (dryRun) {
        PrintMessages(messages, out);
        out << (due.empty() ? "通知するものはありません" : std::to_string(due.size()) + " 件")
            << "（試しに調べただけで、通知も記録もしていません）。\n";
        return status;
    }

    const size_t sent = SendAll(messages, due.size(), err);
    std::vector<notify::NoticeKey> keys;
    for (size_t i = 0; i < sent; ++i) {
        keys.push_back(due[i].key);
    }
    const bool complete = sent == due.size() && list.errors.empty();
    const notify::Notified next = notify::AfterRun(read.notified, keys, today, complete);
    if (next != read.notified) {
        if (const std::optional<FileError> error = notify::WriteNotified(folder, next)) {
            err << "nemiro-cli: " << notify::DescribeNotifiedError(*error) << "\n"
                << "nemiro-cli: 送った " << sent
                << " 件を覚えておけないため、次の実行でもう一度送ることがあります。\n";
            return kTrouble;
        }
    }
    if (sent > 0) {
        out << sent << " 件を通知しました。\n";
    } else if (due.empty()) {
        out << "通知するものはありません。\n";
    }
    return complete ? kDone : kTrouble;
}

}  // namespace nemiro::cli
