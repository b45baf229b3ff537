#include "sync/sync.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "core/edit.h"
#include "core/escape.h"
#include "core/save.h"
#include "sync/backup.h"
#include "sync/dav.h"
#include "sync/discover.h"
#include "sync/netrc.h"
#include "sync/plan.h"
#include "sync/state.h"
#include "sync/status.h"

namespace nemiro::sync {

namespace {

// Hrefs per calendar-multiget: answers stay a few hundred kilobytes.
constexpr size_t kMultigetBatch = 200;
// Bounds of one run, whatever the server sends: five files of 16,383 records each and events
// of up to 64 KiB still sync in one run.
constexpr size_t kMaxListedEvents = 200000;
constexpr size_t kMaxFetchedBytes = size_t(8) << 30;
constexpr size_t kMaxServerOnly = 20000;  // events no file can hold, remembered in the state
// A run lists again after writing, so that the token it keeps covers its own writes; a 412
// merged in the second round is written in it and listed in the third.
constexpr int kRounds = 3;

const std::vector<std::string> kXmlHeaders = {"Content-Type: application/xml; charset=utf-8",
                                              "Depth: 1"};

// A random (version 4) UUID: RFC 7986 advises against UIDs made of what the event says.
std::string RandomUid() {
    unsigned char b[16] = {};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `got` until all 16 are there.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n > 0) {
            got += size_t(n);
        } else if (errno != EINTR) {
            break;
        }
    }
    // Byte 6 carries the version in its high four bits and byte 8 the variant in its top two: 0xff
    // becomes 0x4f in the one and 0xbf in the other. The remaining 122 bits stay as drawn.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

enum class Verdict {
    Done,
    Refused,  // 412: changed on the server meanwhile
    Failed,   // this request only
    Stop,     // and every one after it: the same answer would come again
};

// What an answer means for the run, and why in Japanese when it is no success.
Verdict Judge(const Response& r, bool write, std::string& why) {
    if (r.status >= 200 && r.status < 300) {
        return Verdict::Done;
    }
    if (r.status == 412) {
        return Verdict::Refused;
    }
    if (r.status == 0) {
        why = r.error;
        return Verdict::Stop;
    }
    const std::string http = "（HTTP " + std::to_string(r.status) + "）";
    if (r.status == 401) {
        why = "認証に失敗しました" + http + "。ユーザー名とパスワードを確かめてください。";
    } else if (r.status == 403) {
        why = write ? "カレンダーが読み取り専用です" + http +
                          "。書き込めるカレンダーか、書き込みの権限を確かめてください。"
                    : "アクセスを拒否されました" + http + "。";
    } else if (r.status == 404 && !write) {
        why = "カレンダーのコレクションが見つかりません" + http + "。URL を確かめてください。";
    } else if (r.status == 429 || r.status == 503) {
        why = "サーバーが混み合っています" + http + "。" +
              (r.retryAfter.empty() ? std::string("しばらく")
                                    : "Retry-After: " + EscapeUntrusted(r.retryAfter) + " のあと") +
              "でもう一度実行してください。";
    } else if (r.status == 507) {
        why = "サーバーの容量が足りません" + http + "。";
    } else {
        why = "サーバーが HTTP " + std::to_string(r.status) + " を返しました。";
        return write ? Verdict::Failed : Verdict::Stop;
    }
    return Verdict::Stop;
}

// The files as they are now; a file that cannot be read stops the run before anything is done.
bool ReadLocalFiles(const std::filesystem::path& folder, LocalFiles& local, std::ostream& err) {
    for (Kind kind : kAllKinds) {
        FileBytes file = ReadFileBytes(DataFilePath(folder, kind));
        if (file.error && file.error->error != ENOENT) {
            err << "nemiro-cli: " << DescribeFileError(*file.error) << "（何も変えていません）\n";
            return false;
        }
        std::vector<LocalLine>& lines = local[size_t(kind)];
        size_t number = 0;
        ForEachLine(file.bytes, [&](std::string_view line) {
            ++number;
            if (std::optional<Record> record = ParseRecordLine(kind, line)) {
                std::string canonical = FormatRecordLine(*record);
                lines.push_back(
                    {number, std::string(line), std::move(*record), std::move(canonical)});
            }
        });
    }
    return true;
}

// The password of one command, asked for once, whichever request needs it first: discovery's
// or the run's.
class Login {
public:
    Login(const Hooks& hooks, std::string user) : hooks_(hooks) {
        credentials_.user = std::move(user);
    }
    // `request` on `connection` with the credentials; after a 401 without a password, once more
    // with the terminal's answer. `url` is what the prompt names.
    Response Send(Connection& connection, const std::string& url,
                  const std::function<Response()>& request);
    bool hasPassword() const { return credentials_.password.has_value(); }

private:
    const Hooks& hooks_;
    Credentials credentials_;
    bool started_ = false, asked_ = false;
};

Response Login::Send(Connection& connection, const std::string& url,
                     const std::function<Response()>& request) {
    if (!started_) {
        started_ = true;
        if (hooks_.password && !(credentials_.password = hooks_.password())) {
            Response none;
            none.error = "パスワードのコマンドからパスワードを得られません。";
            return none;
        }
        if (!credentials_.password) {
            if (std::optional<std::string> problem = NetrcProblem()) {
                Response none;
                none.error = std::move(*problem);
                return none;
            }
        }
    }
    connection.SetCredentials(credentials_);
    Response response = request();
    if (response.status == 401 && !credentials_.password && !asked_ && hooks_.askPassword) {
        asked_ = true;
        credentials_.password =
            hooks_.askPassword(EscapeUntrusted(credentials_.user), EscapeUntrusted(url));
        if (credentials_.password) {
            connection.SetCredentials(credentials_);
            response = request();
        }
    }
    return response;
}

class Run {
public:
    Run(std::filesystem::path folder, SyncState state, const Options& options, const Hooks& hooks,
        Login& login, std::ostream& out, std::ostream& err)
        : folder_(std::move(folder)),
          state_(std::move(state)),
          options_(options),
          hooks_(hooks),
          out_(out),
          err_(err),
          login_(login),
          connection_(state_.url),
          backup_(folder_, hooks.now) {
        connection_.SetTrust(state_.caCert);
    }
    // `onDisk`: the state file as it is, or nothing when it must be written in any case.
    Outcome Go(std::optional<SyncState> onDisk);

private:
    Response Send(const std::string& method, const std::string& href,
                  const std::vector<std::string>& headers, const std::string& body);
    bool ReadLocal(LocalFiles& local);
    bool List(Listing& listing);
    bool Fetch(const std::vector<std::string>& hrefs,
               const std::unordered_set<std::string>& updated,
               std::map<std::string, ServerEvent>& events, std::unordered_set<std::string>& held);
    bool TakeFetched(const std::vector<std::string>& batch, Multistatus& got,
                     const std::unordered_set<std::string>& updated,
                     std::map<std::string, ServerEvent>& events,
                     std::unordered_set<std::string>& held);
    bool Stopped(const Response& response, bool write, const std::string& what);
    Verdict Judged(const Response& response, bool write, std::string& why);
    void Execute(Plan& plan);
    void SendPut(Put& put, SyncEntry& slot);
    void SendDelete(const Delete& d, SyncEntry& slot);
    bool ApplyFiles(const Plan& plan);
    Outcome DryRun(const Plan& plan);
    void ForgetOutside();
    void Notes();
    void MakeMissingFiles();
    Outcome Summary();

    std::filesystem::path folder_;
    SyncState state_;
    const Options& options_;
    const Hooks& hooks_;
    std::ostream& out_;
    std::ostream& err_;
    Login& login_;
    Connection connection_;
    Backup backup_;
    bool warned_ = false;
    bool firstSync_ = false;  // no state file before this run
    // Hrefs a precondition refused this round: fetched in the next one, whatever its listing
    // says (a token taken after the change would not name them).
    std::vector<std::string> refused_;
    std::unordered_set<std::string> failed_;  // hrefs whose upload failed in this run
    std::optional<std::string> stop_;         // why the run ended early
    size_t done_ = 0, total_ = 0;             // requests of this round, for the progress line
    Counts counts_;
    std::vector<std::string> notSynced_;
    size_t serverOnly_ = 0;
    size_t fetchedBytes_ = 0;
    size_t unasked_ = 0, outside_ = 0;  // items of answers not taken
    bool tokenRefused_ = false;
};

Response Run::Send(const std::string& method, const std::string& href,
                   const std::vector<std::string>& headers, const std::string& body) {
    return login_.Send(connection_, state_.url,
                       [&] { return connection_.Send(method, href, headers, body); });
}

// The files as they are now; a file that cannot be read stops the run before anything is done.
bool Run::ReadLocal(LocalFiles& local) {
    return ReadLocalFiles(folder_, local, err_);
}

// An answer's verdict, with what this run knows added to the reason: where it looked for a
// password, and on a first sync how to make the calendar.
Verdict Run::Judged(const Response& response, bool write, std::string& why) {
    const Verdict verdict = Judge(response, write, why);
    if (response.status == 401 && login_.hasPassword()) {
        why +=
            "2 段階認証を使うプロバイダーでは、そのサービスで作る「アプリ用パスワード」を使って"
            "ください。";
    } else if (response.status == 401) {
        why =
            "認証が必要です（HTTP 401）が、パスワードが見つかりません。~/.netrc（このサーバーの "
            "machine の行）、--password-command、端末での入力の順に探しました。";
    } else if (response.status == 404 && !write && firstSync_) {
        why += "カレンダーを作るには --create を付けてください。";
    }
    return verdict;
}

bool Run::Stopped(const Response& response, bool write, const std::string& what) {
    std::string why;
    const Verdict verdict = Judged(response, write, why);
    if (verdict != Verdict::Stop) {
        return false;
    }
    stop_ = what.empty() ? why : what + ": " + why;
    return true;
}

// What changed since the token, or everything: the sync report, and without one the ETags of
// every event (PROPFIND).
bool Run::List(Listing& listing) {
    listing.full = state_.token.empty();
    auto usable = [](const Response& r) {
        // Anything else, 403 among them (a token the server no longer knows), tries the next
        // way of listing.
        return r.status == 207 || r.status == 401 || r.status == 404 || r.status == 0 ||
               r.status == 429 || r.status == 503;
    };
    Response response = Send("REPORT", "", kXmlHeaders, SyncCollectionBody(state_.token));
    if (!listing.full && !usable(response)) {
        listing.full = true;  // the token is no longer valid: start again from a full listing
        response = Send("REPORT", "", kXmlHeaders, SyncCollectionBody(""));
    }
    bool viaToken = true;
    if (!usable(response)) {
        viaToken = false;  // no sync-collection: ETags of everything
        response = Send("PROPFIND", "", kXmlHeaders, PropfindEtagsBody());
    }
    if (response.status != 207) {
        if (!Stopped(response, false, "")) {
            stop_ = "サーバーが HTTP " + std::to_string(response.status) + " を返しました。";
        }
        return false;
    }
    Multistatus listed = ParseMultistatus(response.body);
    if (!listed.ok) {
        stop_ = "サーバーの応答が WebDAV の multistatus ではありません。";
        return false;
    }
    if (listed.items.size() > kMaxListedEvents) {
        stop_ = "カレンダーの予定が " + std::to_string(listed.items.size()) +
                " 件あり、1 回の同期の上限（" + std::to_string(kMaxListedEvents) +
                " 件）を超えています。";
        return false;
    }
    std::unordered_set<std::string> seen;
    for (DavItem& item : listed.items) {
        // What lies outside the collection is not ours; an href listed twice counts once.
        const std::optional<std::string> url = connection_.Resolve(item.href);
        if (!url || !seen.insert(*url).second) {
            continue;
        }
        if (!item.problem.empty()) {
            notSynced_.push_back("サーバーの予定 " + EscapeUntrusted(item.href) + ": " +
                                 item.problem);
            listing.held.insert(item.href);
            continue;
        }
        listing.events.push_back({std::move(item.href), std::move(item.etag), item.removed});
    }
    // A token too long to keep is none: the next run lists everything.
    tokenRefused_ = tokenRefused_ || listed.tokenRefused;
    listing.token = viaToken && !listed.tokenRefused ? listed.syncToken : std::string();
    for (std::string& href : refused_) {
        if (std::none_of(listing.events.begin(), listing.events.end(),
                         [&](const ListedEvent& e) { return e.href == href; })) {
            listing.events.push_back({std::move(href), {}, false});  // an ETag that matches none
        }
    }
    refused_.clear();
    return true;
}

// A multiget's answer, taken only for the hrefs this batch asked for (as the collection
// resolves them, once each): anything else an answer holds is not ours to keep.
bool Run::TakeFetched(const std::vector<std::string>& batch, Multistatus& got,
                      const std::unordered_set<std::string>& updated,
                      std::map<std::string, ServerEvent>& events,
                      std::unordered_set<std::string>& held) {
    std::unordered_map<std::string, const std::string*> asked;
    for (const std::string& href : batch) {
        if (const std::optional<std::string> url = connection_.Resolve(href)) {
            asked.emplace(*url, &href);
        }
    }
    std::unordered_set<std::string> answered;
    for (DavItem& item : got.items) {
        const std::optional<std::string> url = connection_.Resolve(item.href);
        const auto found = url ? asked.find(*url) : asked.end();
        if (found == asked.end() || !answered.insert(*found->second).second) {
            (url ? unasked_ : outside_) += 1;
            continue;
        }
        const std::string href = *found->second;
        if (!item.problem.empty()) {
            notSynced_.push_back("サーバーの予定 " + EscapeUntrusted(href) + ": " + item.problem);
            held.insert(href);
            continue;
        }
        if (item.removed) {
            continue;  // gone since it was listed
        }
        if (item.calendarData.empty()) {
            held.insert(href);
            continue;
        }
        fetchedBytes_ += item.calendarData.size();
        if (fetchedBytes_ > kMaxFetchedBytes) {
            stop_ = "サーバーから受け取る予定が 1 回の同期の上限（" +
                    std::to_string(kMaxFetchedBytes >> 30) + " GiB）を超えました。";
            return false;
        }
        ServerEvent event =
            ReadServerEvent(href, std::move(item.etag), std::move(item.calendarData));
        if (!updated.count(href)) {
            std::string().swap(event.text);  // only an update needs the event's text
        }
        events.emplace(href, std::move(event));
    }
    // Asked for and not answered: not known to be gone, so nothing is done about it this run.
    for (const std::string& href : batch) {
        if (!answered.count(href)) {
            held.insert(href);
        }
    }
    return true;
}

bool Run::Fetch(const std::vector<std::string>& hrefs,
                const std::unordered_set<std::string>& updated,
                std::map<std::string, ServerEvent>& events, std::unordered_set<std::string>& held) {
    for (size_t start = 0; start < hrefs.size(); start += kMultigetBatch) {
        const std::vector<std::string> batch(
            hrefs.begin() + long(start),
            hrefs.begin() + long(std::min(hrefs.size(), start + kMultigetBatch)));
        const Response response = Send("REPORT", "", kXmlHeaders, MultigetBody(batch));
        if (response.status != 207) {
            if (!Stopped(response, false, "")) {
                stop_ = "サーバーが HTTP " + std::to_string(response.status) + " を返しました。";
            }
            return false;
        }
        Multistatus got = ParseMultistatus(response.body);
        if (!got.ok) {
            stop_ = "サーバーが予定の取得に WebDAV の multistatus で答えませんでした。";
            return false;
        }
        if (!TakeFetched(batch, got, updated, events, held)) {
            return false;
        }
    }
    return true;
}

void Run::SendPut(Put& put, SyncEntry& slot) {
    // After a stop, or refused earlier in this run: kept as it would be when not sent.
    if (stop_ || failed_.count(put.href)) {
        slot = put.ifNotSent;
        return;
    }
    const Response response =
        Send("PUT", put.href,
             {"Content-Type: text/calendar; charset=utf-8",
              put.ifMatch.empty() ? "If-None-Match: *" : "If-Match: " + put.ifMatch},
             put.body);
    std::string why;
    const Verdict verdict = Judged(response, true, why);
    if (verdict == Verdict::Done) {
        slot.etag = response.etag;
        out_ << put.message << "\n";
        ++counts_.sent;
        if (response.etagRefused) {
            notSynced_.push_back(put.message.substr(put.message.find(' ') + 1) +
                                 ": 送信しましたが、サーバーが返した ETag が正しくないため使って"
                                 "いません（次の同期で一覧から取り直します）。");
        }
        return;
    }
    slot = put.ifNotSent;
    if (verdict == Verdict::Refused && !put.ifMatch.empty()) {
        refused_.push_back(put.href);  // merged again with the server's version next round
    } else if (verdict == Verdict::Stop) {
        stop_ = why;
    } else {
        failed_.insert(put.href);
        notSynced_.push_back(put.message.substr(put.message.find(' ') + 1) + ": " +
                             (verdict == Verdict::Refused
                                  ? std::string("サーバーの同じ場所にほかの予定があります。")
                                  : why) +
                             (slot.pending ? "次の同期で送ります。" : ""));
    }
}

void Run::SendDelete(const Delete& d, SyncEntry& slot) {
    if (stop_) {
        return;  // the entry stays: the next sync sends the deletion
    }
    const Response response = Send("DELETE", d.href, {"If-Match: " + d.etag}, "");
    std::string why;
    const Verdict verdict = Judged(response, true, why);
    if (verdict == Verdict::Done || response.status == 404) {
        slot.uid.clear();  // gone from the state too
        out_ << d.message << "\n";
        ++counts_.deleted;
    } else if (verdict == Verdict::Refused) {
        refused_.push_back(d.href);  // changed there meanwhile: the next round brings it back
    } else if (verdict == Verdict::Stop) {
        stop_ = why;
    } else {
        notSynced_.push_back(d.message.substr(d.message.find(' ') + 1) + ": " + why);
    }
}

// The server first, each change with its precondition. A request that would only fail again
// for the same reason stops the rest; what was not sent stays in the state for the next run.
void Run::Execute(Plan& plan) {
    done_ = 0;
    total_ = plan.puts.size() + plan.deletes.size();
    size_t notSent = 0;
    auto progress = [&] {
        notSent += stop_ ? 1 : 0;
        if (hooks_.progress) {
            hooks_.progress(++done_, total_);
        }
    };
    for (Put& put : plan.puts) {
        SendPut(put, plan.next.entries[put.slot]);
        progress();
    }
    for (const Delete& d : plan.deletes) {
        SendDelete(d, plan.next.entries[d.slot]);
        progress();
    }
    if (stop_) {
        notSynced_.push_back("送っていない変更 " + std::to_string(notSent) +
                             " 件は次の同期で送ります。");
    }
}

// The files' share: in each file the lines changed in place and those added, in one save under
// its lock, after its bytes as they were are kept in the backup. False when a file could not be
// changed (said on `err`); the next sync resumes from what was done.
bool Run::ApplyFiles(const Plan& plan) {
    bool filesOk = true;
    for (Kind kind : kAllKinds) {
        const FileEdit& edit = plan.files[size_t(kind)];
        if (edit.changes.empty() && edit.appended.empty()) {
            continue;
        }
        bool changedOutside = false;
        std::optional<FileError> kept;
        std::optional<FileError> error =
            ChangeDataFile(folder_, kind, [&](std::string_view current) {
                std::optional<std::string> bytes = ChangedBytes(current, edit.changes);
                if (!bytes) {
                    changedOutside = true;
                    return bytes;
                }
                if ((kept = backup_.Keep(kind, current))) {
                    return std::optional<std::string>();
                }
                if (!bytes->empty() && bytes->back() != '\n') {
                    *bytes += "\r\n";
                }
                for (const Record& record : edit.appended) {
                    bytes->append(FormatRecordLine(record)).append("\r\n");
                }
                return bytes;
            });
        if (kept) {
            err_ << "nemiro-cli: " << DescribeFileError(*kept) << "（" << FileName(kind)
                 << " を変える前の控えを残せないため、変えていません）\n";
            filesOk = false;
        } else if (error) {
            err_ << "nemiro-cli: " << DescribeFileError(*error) << "\n";
            filesOk = false;
        } else if (changedOutside) {
            err_
                << "nemiro-cli: " << DataFilePath(folder_, kind).string()
                << " が同期の途中でほかのプログラムに変えられたため、サーバーからの変更を書き込んで"
                   "いません。もう一度 nemiro-cli sync を実行してください。\n";
            filesOk = false;
        }
    }
    if (const std::optional<FileError>& old = backup_.pruneError(); old && !warned_) {
        warned_ = true;
        err_ << "nemiro-cli: 古い控えを削除できませんでした: " << DescribeFileError(*old) << "\n";
    }
    return filesOk;
}

// What the server's answers held that was not taken, said once for the run.
void Run::Notes() {
    if (unasked_ + outside_ > 0) {
        notSynced_.push_back("サーバーの応答にあった、求めていない予定 " +
                             std::to_string(unasked_ + outside_) + " 件（うちコレクションの外の" +
                             "アドレス " + std::to_string(outside_) + " 件）は使っていません。");
    }
    if (tokenRefused_) {
        notSynced_.push_back("サーバーの同期トークンが長すぎる（" +
                             std::to_string(kMaxSyncTokenBytes) +
                             " バイトまで）ため使っていません。次の同期ではすべてを一覧します。");
    }
    unasked_ = outside_ = 0;
    tokenRefused_ = false;
}

Outcome Run::DryRun(const Plan& plan) {
    Notes();
    for (const std::string& problem : notSynced_) {
        err_ << "nemiro-cli: " << problem << "\n";
    }
    for (const Put& put : plan.puts) {
        out_ << put.message << "\n";
    }
    for (const Delete& d : plan.deletes) {
        out_ << d.message << "\n";
    }
    for (const std::string& message : plan.received) {
        out_ << message << "\n";
    }
    for (const std::string& message : plan.leftThere) {
        out_ << message << "\n";
    }
    for (const std::string& problem : plan.notSynced) {
        err_ << "nemiro-cli: " << problem << "\n";
    }
    for (const std::string& guard : plan.guards) {
        err_ << "nemiro-cli: " << guard
             << (options_.force ? "（--force で同期します）" : "（--force なしでは同期しません）")
             << "\n";
    }
    out_ << "送信 " << plan.puts.size() << " 件、受信 " << plan.counts.received << " 件、削除 "
         << plan.counts.deleted + plan.deletes.size() << " 件、競合 " << plan.counts.conflicts
         << " 件になります";
    if (!plan.next.serverOnly.empty()) {
        out_ << "（ファイルに入らないサーバーの予定 " << plan.next.serverOnly.size()
             << " 件はそのままです）";
    }
    out_ << "。試しに調べただけで、どちらも何も変えていません。\n";
    return notSynced_.empty() && plan.notSynced.empty() && (plan.guards.empty() || options_.force)
               ? Outcome::Done
               : Outcome::NotAll;
}

Outcome Run::Summary() {
    Notes();
    if (stop_) {
        err_ << "nemiro-cli: " << EscapeUntrusted(state_.url) << ": " << *stop_ << "\n";
    }
    for (const std::string& problem : notSynced_) {
        err_ << "nemiro-cli: 同期できませんでした: " << problem << "\n";
    }
    out_ << "同期しました: 送信 " << counts_.sent << " 件、受信 " << counts_.received
         << " 件、削除 " << counts_.deleted << " 件、競合 " << counts_.conflicts << " 件";
    if (serverOnly_ > 0) {
        out_ << "（ファイルに入らないサーバーの予定 " << serverOnly_ << " 件はそのままです）";
    }
    out_ << "。\n" << std::flush;
    if (!notSynced_.empty() || stop_) {
        return Outcome::NotAll;
    }
    return Outcome::Done;
}

// An href outside the collection in the state (an earlier version took them from answers) is
// never requested: its entry is forgotten, and its line, if any, is sent as a new event.
void Run::ForgetOutside() {
    const size_t before = state_.entries.size() + state_.serverOnly.size();
    std::erase_if(state_.entries, [&](const SyncEntry& e) { return !connection_.Resolve(e.href); });
    std::erase_if(state_.serverOnly,
                  [&](const ServerOnly& s) { return !connection_.Resolve(s.href); });
    if (const size_t dropped = before - state_.entries.size() - state_.serverOnly.size()) {
        err_ << "nemiro-cli: 同期の状態にあったコレクションの外のアドレス " << dropped
             << " 件を忘れます。\n";
    }
}

// A first sync into a folder without data files leaves all five there, empty where the
// calendar has none of a kind: the window's first start would otherwise write its samples into
// them, and the next sync would send those.
void Run::MakeMissingFiles() {
    if (!firstSync_ || stop_) {
        return;
    }
    for (Kind kind : kAllKinds) {
        const FileBytes file = ReadFileBytes(DataFilePath(folder_, kind));
        if (!file.error || file.error->error != ENOENT) {
            continue;
        }
        if (const std::optional<FileError> error =
                ChangeDataFile(folder_, kind, [](std::string_view current) {
                    return current.empty() ? std::optional<std::string>("") : std::nullopt;
                })) {
            err_ << "nemiro-cli: " << DescribeFileError(*error) << "\n";
        }
    }
}

Outcome Run::Go(std::optional<SyncState> onDisk) {
    firstSync_ = !onDisk && state_.entries.empty() && state_.token.empty();
    ForgetOutside();
    for (int round = 0; round < kRounds; ++round) {
        LocalFiles local;
        if (!ReadLocal(local)) {
            return Outcome::NotAll;
        }
        Listing listing;
        std::map<std::string, ServerEvent> fetched;
        std::unordered_set<std::string> updated;
        if (!List(listing) || !Fetch(EventsToFetch(state_, local, listing, &updated), updated,
                                     fetched, listing.held)) {
            err_ << "nemiro-cli: " << EscapeUntrusted(state_.url) << ": " << *stop_
                 << (round == 0 ? "何も変えていません。" : "") << "\n";
            return Outcome::NotAll;
        }
        Plan plan =
            MakePlan({state_, local, listing, fetched, hooks_.now, UrlPath(state_.url), RandomUid});
        if (options_.dryRun) {
            return DryRun(plan);
        }
        if (!plan.guards.empty() && !options_.force) {
            for (const std::string& guard : plan.guards) {
                err_ << "nemiro-cli: " << guard << "\n";
            }
            err_ << "nemiro-cli: 同期しません。何も変えていません（そのとおりなら --force "
                    "を付けて実行してください。--dry-run で何が変わるかを確かめられます）。\n";
            return Outcome::NotAll;
        }
        const int before = connection_.requests();
        Execute(plan);
        const bool wrote = connection_.requests() > before;
        if (!ApplyFiles(plan)) {
            err_ << "nemiro-cli: 同期の状態は前回のままです。次の同期で残りを続けます。\n";
            return Outcome::NotAll;
        }
        for (const std::string& message : plan.received) {
            out_ << message << "\n";
        }
        for (const std::string& message : plan.leftThere) {
            out_ << message << "\n";
        }
        counts_.received += plan.counts.received;
        counts_.deleted += plan.counts.deleted;
        counts_.conflicts += plan.counts.conflicts;
        SyncState next = Settled(std::move(plan.next));
        if (next.serverOnly.size() > kMaxServerOnly) {
            // Beyond this they are fetched again at each full listing instead of remembered.
            next.serverOnly.resize(kMaxServerOnly);
        }
        const bool again = wrote && !stop_ && round + 1 < kRounds;
        // Until a listing after them has come, the token predates our own writes: the file
        // keeps none, so that a run that ends here lists everything next time.
        if (!again && !stop_ && notSynced_.empty() && plan.notSynced.empty() && !unasked_ &&
            !outside_ && !tokenRefused_) {
            next.syncedAt = hooks_.now;  // nothing left undone
        }
        SyncState kept = next;
        if (wrote) {
            kept.token.clear();
        }
        serverOnly_ = next.serverOnly.size();
        if (!onDisk || !(kept == *onDisk)) {
            if (const std::optional<FileError> error = WriteState(folder_, kept)) {
                err_ << "nemiro-cli: " << DescribeStateError(*error) << "\n";
                return Outcome::NotAll;
            }
            onDisk = kept;
        }
        state_ = std::move(next);
        if (!again) {
            notSynced_.insert(notSynced_.end(), plan.notSynced.begin(), plan.notSynced.end());
            break;
        }
    }
    MakeMissingFiles();
    return Summary();
}

// What the state holds and what changed since, without the network or the lock: the state is
// replaced whole, so a sync running meanwhile is seen before or after, never half.
Outcome Status(const std::filesystem::path& folder, std::ostream& out, std::ostream& err) {
    StateRead read = ReadState(folder);
    if (read.error || read.newer || read.malformed) {
        err << "nemiro-cli: "
            << (read.error ? DescribeStateError(*read.error)
                           : (folder / kStateFileName).string() +
                                 (read.newer ? " は新しい版の nemiro-cli が作った同期の状態です。"
                                             : " は同期の状態のファイルとして読めません。"))
            << "\n";
        return Outcome::NotAll;
    }
    if (!read.exists) {
        out << "このフォルダーはまだ同期していません。\n";
        return Outcome::Done;
    }
    LocalFiles local;
    if (!ReadLocalFiles(folder, local, err)) {
        return Outcome::NotAll;
    }
    out << MakeStatus(read.state, local).Text() << std::flush;
    return Outcome::Done;
}

// The calendar `--url` names, found from a server's address, a principal or a calendar home
// when it is none itself, and made with --create. Nothing when it cannot be (said on `err`), or
// when a dry run would make it (said on `out`, and `wouldCreate` set).
std::optional<std::string> FindCalendar(const Options& options, const std::string& caCert,
                                        Login& login, bool& wouldCreate, std::ostream& out,
                                        std::ostream& err) {
    if (const std::optional<std::string> problem = CheckCollectionUrl(*options.url)) {
        err << "nemiro-cli: " << *problem << "\n";
        return std::nullopt;
    }
    Connection finder(CollectionUrl(*options.url));
    finder.SetTrust(caCert);
    const Transport send = [&](const std::string& method, const std::string& to,
                               const std::vector<std::string>& headers, const std::string& body) {
        return login.Send(finder, *options.url,
                          [&] { return finder.SendTo(method, to, headers, body); });
    };
    const Discovered found = Discover(send, *options.url, options.calendar,
                                      !options.create  ? Create::No
                                      : options.dryRun ? Create::DryRun
                                                       : Create::Yes);
    if (!found.error.empty()) {
        err << "nemiro-cli: " << found.error << "何も変えていません。\n";
        return std::nullopt;
    }
    if (found.created && options.dryRun) {
        wouldCreate = true;
        out << "カレンダー " << EscapeUntrusted(found.url)
            << " を作ります。試しに調べただけで、どちらも何も変えていません。\n";
        return std::nullopt;
    }
    if (found.created) {
        out << "カレンダーを作りました: " << EscapeUntrusted(found.url) << "\n";
    }
    return found.url;
}

}  // namespace

Outcome Sync(const std::filesystem::path& folder, const Options& options, const Hooks& hooks,
             std::ostream& out, std::ostream& err) {
    std::error_code ignored;
    if (!options.url && !std::filesystem::exists(
                            std::filesystem::symlink_status(folder / kStateFileName, ignored))) {
        err << "nemiro-cli: 初めての同期では --url でカレンダーのコレクションの URL "
               "を指定してください。\n";
        return Outcome::Usage;
    }
    if (options.status) {
        return Status(folder, out, err);
    }
    StateLock lock(folder);
    if (lock.error() != 0) {
        err << "nemiro-cli: " << lock.Describe() << "\n";
        return Outcome::NotAll;
    }
    StateRead read = ReadState(folder);
    if (read.error) {
        err << "nemiro-cli: " << DescribeStateError(*read.error) << "\n";
        return Outcome::NotAll;
    }
    if (read.newer || read.malformed) {
        err << "nemiro-cli: " << (folder / kStateFileName).string()
            << (read.newer ? " は新しい版の nemiro-cli が作った同期の状態です。nemiro-cli "
                             "を新しくしてください。"
                           : " は同期の状態のファイルとして読めません。")
            << "何も変えていません。\n";
        return Outcome::NotAll;
    }
    SyncState state = std::move(read.state);
    const SyncState before = state;
    if (options.user) {
        state.user = *options.user;
    }
    if (options.caCert) {
        // A copy is kept with the calendar, so that moving the file later changes nothing.
        const FileBytes pem = ReadFileBytes(*options.caCert, kMaxCertificateBytes);
        if (pem.error) {
            err << "nemiro-cli: --ca-cert: " << EscapeUntrusted(DescribeFileError(*pem.error))
                << "\n";
            return Outcome::NotAll;
        }
        if (const std::optional<std::string> why = CheckCertificatePem(pem.bytes)) {
            err << "nemiro-cli: " << EscapeUntrusted(*options.caCert) << ": " << *why << "\n";
            return Outcome::NotAll;
        }
        state.caCert = pem.bytes;
    }
    Login login(hooks, state.user);
    if (options.url) {
        bool wouldCreate = false;
        const std::optional<std::string> url =
            FindCalendar(options, state.caCert, login, wouldCreate, out, err);
        if (!url) {
            return wouldCreate ? Outcome::Done : Outcome::NotAll;
        }
        if (!state.url.empty() && state.url != *url) {
            err << "nemiro-cli: このフォルダーは " << EscapeUntrusted(state.url)
                << " と同期しています。別のコレクションと同期するには、"
                << (folder / kStateFileName).string()
                << " を別の場所に移してから --url を指定してください。\n";
            return Outcome::NotAll;
        }
        state.url = *url;
    }
    if (state.url.empty()) {
        err << "nemiro-cli: 初めての同期では --url でカレンダーのコレクションの URL "
               "を指定してください。\n";
        return Outcome::Usage;
    }
    if (const std::optional<std::string> problem = CheckCollectionUrl(state.url)) {
        err << "nemiro-cli: " << EscapeUntrusted(*problem) << "\n";
        return Outcome::NotAll;
    }
    Run run(folder, state, options, hooks, login, out, err);
    return run.Go(read.exists && !read.upgraded ? std::optional<SyncState>(before) : std::nullopt);
}

}  // namespace nemiro::sync
