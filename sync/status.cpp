#include "sync/status.h"

#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/cp932.h"
#include "core/escape.h"

namespace nemiro::sync {

namespace {

RecordAt At(const LocalLine& local) {
    return {KindOf(local.record), local.number, local.line};
}

// "SCHE2.DAT:3: 2027, 1, 5,歯医者", the form that editors jump to.
std::string ShownAt(const RecordAt& record) {
    return std::string(FileName(record.kind)) + ":" + std::to_string(record.number) + ": " +
           EscapeUntrusted(DecodeCp932(record.line));
}

std::string LocalTime(std::time_t at) {
    std::tm local{};
    char text[32];
    if (!::localtime_r(&at, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
        return "不明（" + std::to_string(at) + "）";  // a year beyond what the system counts
    }
    return text;
}

}  // namespace

SyncStatus MakeStatus(const SyncState& state, const LocalFiles& local) {
    SyncStatus status;
    status.url = state.url;
    status.user = state.user;
    status.syncedAt = state.syncedAt;
    const Pairing paired = PairWithBase(state, local);
    for (const LocalLine* line : paired.fresh) {
        ++status.files[size_t(KindOf(line->record))].fresh;
    }
    std::unordered_map<std::string, size_t> byUid;
    for (size_t i = 0; i < state.entries.size(); ++i) {
        const SyncEntry& entry = state.entries[i];
        byUid.emplace(entry.uid, i);
        FileChanges& file = status.files[size_t(entry.kind)];
        const LocalLine* line = paired.ofEntry[i];
        if (!entry.pending) {
            ++status.synced;
        }
        if (!line) {
            ++file.deleted;  // a pending one too: deleted before it was ever sent
        } else if (entry.pending) {
            ++file.pending;
            status.pending.push_back(At(*line));
        } else if (!paired.same[i]) {
            ++file.changed;
        }
    }
    // A version that is still the line the sync left keeps its conflict open.
    auto standing = [&](const std::string& uid) -> const LocalLine* {
        const auto found = byUid.find(uid);
        if (found == byUid.end() || !paired.same[found->second]) {
            return nullptr;
        }
        return paired.ofEntry[found->second];
    };
    for (const Conflict& conflict : state.conflicts) {
        const LocalLine* here = standing(conflict.here);
        const LocalLine* there = standing(conflict.there);
        if (here && there && here != there) {
            status.conflicts.push_back({conflict, At(*here), At(*there)});
            status.stillOpen.push_back(conflict);
        }
    }
    return status;
}

std::string SyncStatus::Text() const {
    std::string text;
    auto line = [&text](const std::string& item) { text.append(item).append("\n"); };
    line("カレンダー: " +
         (url.empty() ? std::string("（まだ決まっていません）") : EscapeUntrusted(url)));
    line("ユーザー: " + (user.empty() ? std::string("（指定なし）") : EscapeUntrusted(user)));
    line("前回の同期: " + (syncedAt == 0 ? std::string("まだありません") : LocalTime(syncedAt)));
    line("同期した記録: " + std::to_string(synced) + " 件");
    bool changes = false;
    for (Kind kind : kAllKinds) {
        const FileChanges& file = files[size_t(kind)];
        if (!file.Any()) {
            continue;
        }
        changes = true;
        line(std::string(FileName(kind)) + ": 新しい記録 " + std::to_string(file.fresh) +
             " 件、変えた記録 " + std::to_string(file.changed) + " 件、消した記録 " +
             std::to_string(file.deleted) + " 件" +
             (file.pending ? "、送信待ち " + std::to_string(file.pending) + " 件" : ""));
    }
    if (!changes) {
        line("前回の同期からのファイルの変更はありません。");
    }
    for (const RecordAt& record : pending) {
        line("送信待ち: " + ShownAt(record));
    }
    for (const OpenConflict& conflict : conflicts) {
        line("競合: 次の 2 つの記録のどちらかを消すか直すと解けます。");
        line("  " + ShownAt(conflict.here) + "（このコンピューターの版）");
        line("  " + ShownAt(conflict.there) + "（サーバーの版）");
    }
    return text;
}

}  // namespace nemiro::sync
