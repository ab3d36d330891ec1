#pragma once
// A small device server of our own for what a real one cannot be made to do:
// refuse the COM-PORT-OPTION, stay silent, say it is busy, acknowledge
// another rate or flow control than asked, leave purges unacknowledged,
// refuse or ignore BINARY, greet as another service would, answer or reset
// as a TLS port does, drop the connection after a chosen number of bytes,
// and send 0xFF runs split across TCP segments. It speaks Telnet with
// its own few lines of parsing, so that the line's Telnet layer is checked
// against an independent reading of the protocol.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace tarnwick::testing {

class TelnetPeer {
public:
    static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                  SE = 240, kBinary = 0, kComPort = 44;

    struct Behaviour {
        bool offerComPort = true;     // DO COM-PORT-OPTION, or DONT
        bool silent = false;          // a raw TCP port: no Telnet at all
        std::string busyText;         // said (then the connection closes) instead of serving
        int busyFrom = 0;             // the first session (counted from 0) that is refused so
        int busyCount = 1 << 30;      // and how many are
        bool acknowledge = true;      // answers the COM-PORT-OPTION commands
        std::uint32_t rateAnswer = 0; // the rate it reports instead of the one asked (0: as asked)
        bool echo = true;             // sends every data byte back
        std::size_t dropAfter = std::numeric_limits<std::size_t>::max();  // data bytes, then close
        std::uint8_t lineStateAfterSetup = 0;  // a NOTIFY-LINESTATE sent after the rate is set
        bool acknowledgePurge = true; // answers PURGE-DATA (some servers never do)
        std::uint8_t controlAnswer = 0; // the flow control it reports for SET-CONTROL (0: as asked)
        enum { Agree, Refuse, Ignore } binary = Agree;  // its answer to BINARY
        std::string greeting;         // said at once on every connection (then it goes on)
        std::vector<std::uint8_t> firstReply;  // sent at the first bytes received, then closed
        bool resetAtFirstBytes = false;        // resets the connection at the first bytes
    };

    explicit TelnetPeer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
        sockaddr_in a{};
        listener_ = BindLoopback(&a);
        ::listen(listener_, 4);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TelnetPeer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t Port() const { return port_; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    // The data bytes received (0xFF undoubled) and the COM-PORT-OPTION
    // commands, each as its bytes, in the order they came.
    std::vector<std::uint8_t> Data() {
        std::lock_guard lock(mutex_);
        return data_;
    }
    std::vector<std::vector<std::uint8_t>> Commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // How many data bytes had arrived when each command came.
    std::vector<std::size_t> CommandPositions() {
        std::lock_guard lock(mutex_);
        return positions_;
    }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Session(fd, sessions_++);
            ::close(fd);
        }
    }

    void Send(int fd, const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    // Data back with every 0xFF doubled, the two halves of each pair in
    // segments of their own, so that the reader meets a pair cut in two.
    void Echo(int fd, const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> run;
        for (std::uint8_t b : bytes) {
            run.push_back(b);
            if (b == IAC) {
                Send(fd, run);
                run.clear();
                ::poll(nullptr, 0, 1);
                run.push_back(IAC);
            }
        }
        Send(fd, run);
    }

    void Answer(int fd, std::uint8_t verb, std::uint8_t option) {
        std::uint8_t reply = 0;
        if (option == kBinary && behaviour_.binary == Behaviour::Ignore) return;
        if (option == kBinary && behaviour_.binary == Behaviour::Refuse) reply = verb == WILL ? DONT : WONT;
        else if (option == kComPort && verb == WILL) reply = behaviour_.offerComPort ? DO : DONT;
        else if (verb == WILL) reply = DO;
        else if (verb == DO) reply = WILL;
        if (reply != 0) Send(fd, {IAC, reply, option});
    }

    void Command(int fd, const std::vector<std::uint8_t>& sub) {
        if (sub.size() < 2 || sub[0] != kComPort) return;
        std::vector<std::uint8_t> command(sub.begin() + 1, sub.end());
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            positions_.push_back(data_.size());
        }
        if (!behaviour_.acknowledge) return;
        if (command[0] == 12 && !behaviour_.acknowledgePurge) return;
        std::vector<std::uint8_t> value(command.begin() + 1, command.end());
        if (command[0] == 5 && behaviour_.controlAnswer != 0) value = {behaviour_.controlAnswer};
        if (command[0] == 1 && behaviour_.rateAnswer != 0) {
            const std::uint32_t r = behaviour_.rateAnswer;
            value = {static_cast<std::uint8_t>(r >> 24), static_cast<std::uint8_t>(r >> 16),
                     static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)};
        }
        std::vector<std::uint8_t> reply = {IAC, SB, kComPort, static_cast<std::uint8_t>(command[0] + 100)};
        for (std::uint8_t b : value) {
            reply.push_back(b);
            if (b == IAC) reply.push_back(IAC);
        }
        reply.insert(reply.end(), {IAC, SE});
        Send(fd, reply);
        if (command[0] == 5 && behaviour_.lineStateAfterSetup != 0)
            Send(fd, {IAC, SB, kComPort, 106, behaviour_.lineStateAfterSetup, IAC, SE});
    }

    void Session(int fd, int number) {
        if (!behaviour_.busyText.empty() && number >= behaviour_.busyFrom &&
            number < behaviour_.busyFrom + behaviour_.busyCount) {
            Send(fd, std::vector<std::uint8_t>(behaviour_.busyText.begin(), behaviour_.busyText.end()));
            return;
        }
        if (!behaviour_.greeting.empty())
            Send(fd, std::vector<std::uint8_t>(behaviour_.greeting.begin(), behaviour_.greeting.end()));
        enum { Data, Iac, Verb, Sub, SubIac } state = Data;
        std::uint8_t verb = 0;
        std::vector<std::uint8_t> sub;
        std::size_t received = 0;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            if (behaviour_.resetAtFirstBytes) {
                // Closing with unread bytes and no linger makes the system reset.
                const linger noLinger{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
                return;
            }
            if (!behaviour_.firstReply.empty()) {
                Send(fd, behaviour_.firstReply);
                return;
            }
            if (behaviour_.silent) continue;
            std::vector<std::uint8_t> data;
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t b = buffer[i];
                switch (state) {
                case Data:
                    if (b == IAC) state = Iac;
                    else data.push_back(b);
                    break;
                case Iac:
                    if (b == IAC) {
                        data.push_back(IAC);
                        state = Data;
                    } else if (b == SB) {
                        sub.clear();
                        state = Sub;
                    } else if (b >= WILL && b <= DONT) {
                        verb = b;
                        state = Verb;
                    } else {
                        state = Data;
                    }
                    break;
                case Verb:
                    Answer(fd, verb, b);
                    state = Data;
                    break;
                case Sub:
                    if (b == IAC) state = SubIac;
                    else sub.push_back(b);
                    break;
                case SubIac:
                    if (b == SE) {
                        Command(fd, sub);
                        state = Data;
                    } else {
                        sub.push_back(b);
                        state = Sub;
                    }
                    break;
                }
            }
            if (received + data.size() > behaviour_.dropAfter) {
                data.resize(behaviour_.dropAfter - received);
                Keep(data);
                return;
            }
            received += data.size();
            Keep(data);
            if (behaviour_.echo && !data.empty()) Echo(fd, data);
        }
    }

    void Keep(const std::vector<std::uint8_t>& data) {
        std::lock_guard lock(mutex_);
        data_.insert(data_.end(), data.begin(), data.end());
    }

    Behaviour behaviour_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    int sessions_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::uint8_t> data_;
    std::vector<std::vector<std::uint8_t>> commands_;
    std::vector<std::size_t> positions_;
};

}  // namespace tarnwick::testing
