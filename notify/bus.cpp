#include "notify/bus.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/escape.h"
#include "core/file_error.h"

namespace nemiro::notify {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr uint8_t kUrgencyNormal = 1;
constexpr int32_t kServersTimeout = -1;  // the service decides how long it shows
constexpr char kNoBus[] = "デスクトップのセッションバス（D-Bus）につながらない";

// Freed when they go.
struct CallError {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its compound literal (C, not C++)
    ~CallError() { sd_bus_error_free(&error); }
};
struct Reply {
    sd_bus_message* message = nullptr;
    ~Reply() { sd_bus_message_unref(message); }
};

BusProblem NoBus(int error) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A cron job or a login over ssh has no session: said rather than sd-bus's errno for it.
    if (!address && !std::getenv("XDG_RUNTIME_DIR")) {
        return {
            kNoBus,
            "DBUS_SESSION_BUS_ADDRESS も XDG_RUNTIME_DIR もありません。デスクトップのセッションの"
            "中で実行してください。"};
    }
    std::string detail = "理由：" + ReasonText(error);
    if (address) {
        detail.append("アドレス：").append(EscapeUntrusted(address));
    }
    return {kNoBus, detail};
}

// The answers of a bus on which no one serves notifications, or on which it failed to start.
bool NoService(const sd_bus_error& error) {
    for (const char* name :
         {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_UNKNOWN_OBJECT,
          SD_BUS_ERROR_UNKNOWN_INTERFACE, SD_BUS_ERROR_UNKNOWN_METHOD}) {
        if (sd_bus_error_has_name(&error, name)) {
            return true;
        }
    }
    return std::string_view(error.name).starts_with("org.freedesktop.DBus.Error.Spawn.");
}

BusProblem CallProblem(int result, const sd_bus_error& error, const char* refused) {
    if (!sd_bus_error_is_set(&error)) {
        return NoBus(-result);  // the connection itself failed
    }
    // The names and messages come from whoever is on the bus.
    std::string detail = "（" + EscapeUntrusted(error.name);
    if (error.message && *error.message) {
        detail.append(": ").append(EscapeUntrusted(error.message));
    }
    detail += "）";
    return {NoService(error) ? "セッションバスにデスクトップの通知サービスがない" : refused,
            detail};
}

// A service that reads markup in the body would take a record's 「<」 or 「&」 for it.
std::string MarkupEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

NotificationBus::NotificationBus() {
    if (const int result = sd_bus_open_user(&bus_); result < 0) {
        bus_ = nullptr;
        problem_ = NoBus(-result);
        return;
    }
    CallError error;
    Reply reply;
    const int result = sd_bus_call_method(bus_, kService, kPath, kInterface, "GetCapabilities",
                                          &error.error, &reply.message, "");
    if (result < 0) {
        problem_ = CallProblem(result, error.error, "デスクトップの通知サービスが答えない");
        return;
    }
    // An answer it cannot read leaves the body plain.
    if (sd_bus_message_enter_container(reply.message, 'a', "s") > 0) {
        const char* capability = nullptr;
        while (sd_bus_message_read(reply.message, "s", &capability) > 0) {
            markup_ = markup_ || std::string_view(capability) == "body-markup";
        }
    }
}

NotificationBus::~NotificationBus() {
    sd_bus_flush_close_unref(bus_);
}

std::optional<BusProblem> NotificationBus::Send(const Message& message) {
    std::string body;
    for (const std::string& line : message.lines) {
        body.append(body.empty() ? "" : "\n").append(markup_ ? MarkupEscaped(line) : line);
    }
    CallError error;
    Reply reply;
    // No actions; the hints name the desktop file, whose name and icon the service may show.
    const int result = sd_bus_call_method(
        bus_, kService, kPath, kInterface, "Notify", &error.error, &reply.message, "susssasa{sv}i",
        kAppName, uint32_t{0}, kIconName, message.summary.c_str(), body.c_str(), 0u, 2u,
        "desktop-entry", "s", kDesktopEntry, "urgency", "y", kUrgencyNormal, kServersTimeout);
    if (result < 0) {
        return CallProblem(result, error.error, "デスクトップの通知サービスが通知を受け付けない");
    }
    return std::nullopt;
}

}  // namespace nemiro::notify
