#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace nemiro::sync::test {

// A server on this computer that gives one canned answer to one request, and keeps the
// request it got.
class OneAnswer {
public:
    explicit OneAnswer(std::string answer) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no server";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, answer = std::move(answer)] {
            const int peer = accept(listener_, nullptr, nullptr);
            char buffer[4096];
            while (request_.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = read(peer, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                request_.append(buffer, size_t(got));
            }
            for (size_t sent = 0; sent < answer.size();) {
                const ssize_t n = write(peer, answer.data() + sent, answer.size() - sent);
                if (n <= 0) {
                    break;
                }
                sent += size_t(n);
            }
            close(peer);
        });
    }
    ~OneAnswer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        close(listener_);
    }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::string url() const { return root() + "u/c/"; }
    const std::string& request() {  // once the answer is given
        thread_.join();
        return request_;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

}  // namespace nemiro::sync::test
