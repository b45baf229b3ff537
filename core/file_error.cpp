/*
 * Turns a failed file operation into a two-line Japanese message: what could not be done to which
 * file, then why. The first line depends on the operation and sometimes on the error; the second
 * comes from one table that holds errno values and the program's own codes together. A separate
 * classifier supplies such codes for things that are not regular files.
 */
#include "core/file_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace nemiro {

namespace {

struct Reason {
    int error;
    const char* text;
};

// The errors a read, a lock or a save can meet; strerror (the C locale's English) for the rest.
const Reason kReasons[] = {
    {EACCES, "アクセスが許可されていません。"},
    {EPERM, "この操作は許可されていません。"},
    {ENOENT, "ファイルがありません。"},
    {ENOTDIR, "パスの途中にフォルダーでないものがあります。"},
    {EISDIR, "通常のファイルではありません（フォルダーです）。"},
    {ENOSPC, "ディスクの空きがありません。"},
    {EDQUOT, "ディスクの使用量の上限（クォータ）を超えました。"},
    {EROFS, "読み取り専用のファイルシステムです。"},
    {EIO, "入出力エラーが起きました。ディスクや接続を確かめてください。"},
    {ELOOP, "シンボリックリンクが多すぎるか、循環しています。"},
    {ENAMETOOLONG, "ファイル名が長すぎます。"},
    {EMFILE, "開いているファイルが多すぎます。"},
    {ENFILE, "システム全体で開いているファイルが多すぎます。"},
    {ENOMEM, "メモリが足りません。"},
    {EFBIG, "ファイルが大きすぎます。"},
    {EOVERFLOW, "ファイルが大きすぎます。"},
    {EXDEV, "別のファイルシステムをまたいで置き換えることはできません。"},
    {EBUSY, "ファイルが使用中です。"},
    {ETXTBSY, "ファイルが使用中です。"},
    {ESTALE, "ネットワーク上のファイルが無効になりました。開き直してください。"},
    {ENOLCK,
     "ロックを使えません。ネットワークのファイルシステムならロックの機能を確かめてください。"},
    {EAGAIN, "一時的に使えません。"},
    {EINTR, "操作が中断されました。"},
    {ETIMEDOUT, "接続が時間切れになりました。"},
    {ENXIO, "デバイスがありません。"},
    {ENODEV, "デバイスがありません。"},
    {kIsFifo, "通常のファイルではありません（名前付きパイプです）。"},
    {kIsDevice, "通常のファイルではありません（デバイスです）。"},
    {kIsSocket, "通常のファイルではありません（ソケットです）。"},
    {kNotRegularFile, "通常のファイルではありません。"},
    {kDanglingLink, "シンボリックリンクのリンク先がありません。"},
    {kLockBusy, "別のプログラムがこのファイルを保存中です。"},
    {kSavedAsUtf8,
     "UTF-8 で保存されています。ネミロはシフトJIS（CP932）で読むため、日本語が正しく表示されません"
     "（nemiro-cli edit で開いて保存すると CP932 に直ります）。"},
};

}  // namespace

std::string ReasonText(int error) {
    // The first matching row wins, so a second row with the same number would have no effect.
    for (const Reason& reason : kReasons) {
        if (reason.error == error) {
            return reason.text;
        }
    }
    // A negative code without a row would also end up here and get strerror's text for an unknown
    // number, so a new code needs a row in the table.
    return std::string(std::strerror(error)) + "（エラー番号 " + std::to_string(error) + "）";
}

std::string DescribeFileError(const FileError& error) {
    const std::string file = "ファイル「" + error.file + "」";
    std::string what;
    switch (error.op) {
        case FileOp::Read:
            what = file + "を読み込めませんでした。";
            break;
        case FileOp::Create:
            what = file + "を作成できませんでした。";
            break;
        case FileOp::Write:
            // The longer text needs a folder to name. A dangling link's detail holds the link's
            // target instead, so it must not reach that sentence.
            what = error.detail.empty() || error.error == kDanglingLink
                       ? file + "に書き込めませんでした。"
                       : file +
                             "を保存できませんでした。保存では同じフォルダーに一時ファイルを"
                             "作って置き換えるため、フォルダー「" +
                             error.detail + "」に書き込める必要があります。";
            break;
        case FileOp::Lock:
            // A busy lock passes with time, so this text asks the user to wait and save again; for
            // other lock errors the text says what the lock is for.
            what = error.error == kLockBusy
                       ? file + "を保存できませんでした。少し待ってから、もう一度保存してください。"
                       : file +
                             "を保存できませんでした。ほかの保存と順番を守るためのロックが"
                             "取れません。";
            break;
    }
    std::string reason = ReasonText(error.error);
    // The table's fixed text cannot name the target. It stays in use when no target was recorded.
    if (error.error == kDanglingLink && !error.detail.empty()) {
        reason = "シンボリックリンクのリンク先「" + error.detail + "」がありません。";
    }
    return what + "\n理由：" + reason;
}

// Only the file type bits of `mode` matter, not the permissions. A folder gives the positive errno
// EISDIR and the other refusals are negative, so callers must compare with 0 rather than test the
// sign.
int NotRegularReason(unsigned mode) {
    if (S_ISREG(mode)) {
        return 0;
    }
    if (S_ISDIR(mode)) {
        return EISDIR;
    }
    if (S_ISFIFO(mode)) {
        return kIsFifo;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return kIsDevice;
    }
    if (S_ISSOCK(mode)) {
        return kIsSocket;
    }
    return kNotRegularFile;
}

}  // namespace nemiro
