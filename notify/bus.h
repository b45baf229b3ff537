#pragma once

// The desktop's notification service (org.freedesktop.Notifications) on the session bus,
// through libsystemd's sd-bus.

#include <optional>
#include <string>

#include "notify/notices.h"

struct sd_bus;

namespace nemiro::notify {

// The names the installed program goes by: its desktop file nemiro.desktop and its icon in the
// icon theme.
inline constexpr char kAppName[] = "ネミロ";
inline constexpr char kDesktopEntry[] = "nemiro";
inline constexpr char kIconName[] = "nemiro";

// Why nothing could be sent: the cause, to stand before 「ため、」, and the details after it
// (the system's reason, the service's error).
struct BusProblem {
    std::string cause, detail;
};

class NotificationBus {
public:
    // Connects to the session bus and asks the service what it can show.
    NotificationBus();
    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // Why the connection or the question failed; nothing when the service is there.
    const std::optional<BusProblem>& problem() const { return problem_; }
    // Nothing when the service took the message.
    std::optional<BusProblem> Send(const Message& message);

private:
    sd_bus* bus_ = nullptr;
    bool markup_ = false;  // the service reads the body as markup
    std::optional<BusProblem> problem_;
};

}  // namespace nemiro::notify
