// The POSIX side of the single running program: a write lock on the lock
// file, owned by the open file (the system drops it when the process ends,
// however it ends), and a stream socket in Linux's abstract namespace, named
// after the lock file's device and inode (no path length limit, nothing left
// behind by a crash). Only peers of the same user are listened to.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "diag/diag.h"
#include "fileio/single_instance.h"

namespace rz::fileio::detail {

namespace {

using Clock = std::chrono::steady_clock;
// How long one peer may take to send its request or to answer it.
constexpr std::chrono::milliseconds kPeerTime{2000};

// Sole owner of a descriptor; any negative value means none. Declaring the moves rules out copies,
// so no descriptor is closed twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        // `other` is emptied before the old descriptor is closed, so a self-move keeps what it
        // held.
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// The size travels with the address because an abstract name ends where the length says, not at a
// NUL.
struct Address {
    sockaddr_un addr{};
    socklen_t size = 0;
};

// Holder and later start each compute this from the same file's stat, so they meet without sharing
// a path. Device 0x801 and inode 0x2a give "rodevezore-801-2a": n is 17, and the size counts the
// family field, the leading NUL and those 17 bytes.
Address channel_of(const struct stat& lock) {
    char name[80];
    const int n = std::snprintf(name, sizeof name, "rodevezore-%llx-%llx",
                                static_cast<unsigned long long>(lock.st_dev),
                                static_cast<unsigned long long>(lock.st_ino));
    Address a;
    a.addr.sun_family = AF_UNIX;
    // A leading NUL: the abstract namespace.
    std::memcpy(a.addr.sun_path + 1, name, static_cast<std::size_t>(n));
    a.size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
    return a;
}

// Waits until `fd` is ready for `events` or `deadline` has passed.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Computed anew each round, so interrupting signals cannot stretch the wait; less than a
        // whole millisecond left counts as passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        // A hang-up or error counts as ready too: the caller's next send or recv then reports it.
        if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        // Without MSG_NOSIGNAL a peer that has closed its end would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ready(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// One request read from a connected peer within kPeerTime; nullopt for
// anything else.
std::optional<InstanceRequest> read_request(int fd) {
    const auto deadline = Clock::now() + kPeerTime;
    std::string got;
    // Asks only for what the request still lacks. A 5-byte path takes 8 bytes of header, then 5,
    // then 0. Zero also comes back for bytes that are no request; decode_request tells the two
    // apart.
    for (std::size_t missing; (missing = request_bytes_missing(got)) > 0;) {
        if (!ready(fd, POLLIN, deadline)) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, std::min(missing, sizeof buf), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return decode_request(got);
}

// Holds the lock for its whole life and answers later starts on one thread. Without a listener or
// a stop event no thread runs, and the host only keeps the lock.
class PosixHost final : public InstanceHost {
  public:
    PosixHost(Fd lock, Fd listener) : lock_(std::move(lock)), listener_(std::move(listener)) {
        if (!listener_) return;
        stop_.reset(::eventfd(0, EFD_CLOEXEC));
        if (stop_) thread_ = std::thread([this] { serve(); });
    }
    ~PosixHost() override { stop(); }

    void listen(Receiver receive) override {
        // The thread is joined before the inbox closes, so a request already acknowledged still
        // reaches the receiver installed until now.
        if (!receive) stop();
        inbox_.listen(std::move(receive));
    }

  private:
    // May run twice, from listen and again from the destructor. It joins the serving thread, so a
    // receiver running on that thread must not lead here. The lock stays held.
    void stop() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
        // Later starts find no one listening and wait for the lock.
        listener_.reset();
    }

    void serve() {
        for (;;) {
            pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at before the listener, so a waiting connection cannot delay the end. The
            // event is never read and therefore stays signalled.
            if (p[1].revents != 0) return;
            if ((p[0].revents & POLLIN) == 0) continue;
            // The accepted socket does not inherit non-blocking mode from the listener; the
            // deadlines in read_request and send_all depend on it.
            Fd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!peer) continue;
            // Abstract names have no file permissions, so the kernel's record of the peer's user
            // decides who is heard.
            ucred cred{};
            socklen_t size = sizeof cred;
            if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
                cred.uid != ::geteuid())
                continue;
            std::optional<InstanceRequest> request = read_request(peer.get());
            if (!request) continue;
            // Acknowledged before delivery: the receiver runs on this thread, and the peer waits
            // only kPeerTime for its answer.
            send_all(peer.get(), "K", Clock::now() + kPeerTime);
            inbox_.deliver(std::move(*request));
        }
    }

    // Declared first, so destroyed last: the lock is let go only after the other members are gone.
    Fd lock_;
    Fd listener_;
    Fd stop_;
    RequestInbox inbox_;
    std::thread thread_;
};

}  // namespace

LockAttempt try_lock(const std::filesystem::path& lock_file) {
    LockAttempt attempt;
    Fd lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666));
    struct stat st {};
    if (!lock || ::fstat(lock.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        attempt.host = unguarded_host();
        return attempt;
    }
    // Start and length of zero cover the whole file, however it grows; the zeroed l_pid is
    // required for this kind of lock.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // Does not wait. A classic per-process lock would be lost as soon as the process closed any
    // other descriptor of this file.
    if (::fcntl(lock.get(), F_OFD_SETLK, &whole) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            attempt.state = LockState::held;
        } else {
            // A file system without locks.
            attempt.host = unguarded_host();
        }
        return attempt;
    }
    // The holder's process id, for whoever looks.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or a shorter id would leave old digits behind: "99" written over "12345"
    // would be followed by a line "45".
    if (::ftruncate(lock.get(), 0) != 0 ||
        ::pwrite(lock.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // Informative only; the lock is what counts.
    }
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const Address channel = channel_of(st);
    if (listener && (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&channel.addr),
                            channel.size) != 0 ||
                     ::listen(listener.get(), 16) != 0)) {
        // The lock is still taken without a channel; later starts then fail in hand_over and retry
        // until their patience ends.
        listener.reset();
    }
    if (!listener) diag::report(diag::Layer::fileio, "no channel for later starts of the program");
    attempt.state = LockState::taken;
    attempt.host = std::make_unique<PosixHost>(std::move(lock), std::move(listener));
    return attempt;
}

bool hand_over(const std::filesystem::path& lock_file, std::string_view message) {
    struct stat st {};
    if (::stat(lock_file.c_str(), &st) != 0) return false;
    const Address channel = channel_of(st);
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!peer ||
        ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&channel.addr), channel.size) != 0)
        return false;
    // One deadline covers both sending the request and waiting for its answer.
    const auto deadline = Clock::now() + kPeerTime;
    if (!send_all(peer.get(), message, deadline)) return false;
    for (;;) {
        if (!ready(peer.get(), POLLIN, deadline)) return false;
        char ack = 0;
        const ssize_t n = ::recv(peer.get(), &ack, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes mean the holder closed the connection without accepting the request.
        return n == 1 && ack == 'K';
    }
}

}  // namespace rz::fileio::detail
