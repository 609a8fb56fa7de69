// The platform-neutral half of the single running program: the wire form of a
// request, the inbox that keeps requests until the window listens, and the
// claim's loop of lock and hand-over.
#include "fileio/single_instance.h"

#include "diag/diag.h"
#include "fileio/fileio.h"

#include <cstdint>
#include <thread>

namespace rz::fileio {

namespace {

// "RZI1", then the payload's length (4 bytes, little-endian), then the payload.
constexpr std::string_view kMagic = "RZI1";
constexpr std::size_t kHeaderBytes = 8;

std::uint32_t length_of(std::string_view header) {
    std::uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) |
            static_cast<unsigned char>(header[kMagic.size() + static_cast<std::size_t>(i)]);
    return n;
}

}  // namespace

std::string encode_request(const InstanceRequest& request) {
    std::string out(kMagic);
    const auto n = static_cast<std::uint32_t>(request.workbook.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out += request.workbook;
    return out;
}

std::size_t request_bytes_missing(std::string_view prefix) {
    if (prefix.size() < kMagic.size()) {
        return kMagic.substr(0, prefix.size()) == prefix ? kHeaderBytes - prefix.size() : 0;
    }
    if (prefix.substr(0, kMagic.size()) != kMagic) return 0;
    if (prefix.size() < kHeaderBytes) return kHeaderBytes - prefix.size();
    const std::uint32_t n = length_of(prefix);
    if (n > kMaxRequestBytes - kHeaderBytes) return 0;
    const std::size_t whole = kHeaderBytes + n;
    return prefix.size() < whole ? whole - prefix.size() : 0;
}

std::optional<InstanceRequest> decode_request(std::string_view bytes) {
    if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic)
        return std::nullopt;
    const std::uint32_t n = length_of(bytes);
    if (n > kMaxRequestBytes - kHeaderBytes || bytes.size() != kHeaderBytes + n)
        return std::nullopt;
    std::string_view path = bytes.substr(kHeaderBytes);
    // The system would end the name at a NUL and open another file.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    return InstanceRequest{std::string(path)};
}

namespace detail {

namespace {

class UnguardedHost final : public InstanceHost {
  public:
    UnguardedHost() {
        diag::report(diag::Layer::fileio,
                     "the program directory cannot be locked: not one program");
    }
    void listen(Receiver) override {}
};

}  // namespace

std::unique_ptr<InstanceHost> unguarded_host() {
    return std::make_unique<UnguardedHost>();
}

void RequestInbox::deliver(InstanceRequest request) {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    if (receive_)
        receive_(std::move(request));
    else
        kept_.push_back(std::move(request));
}

void RequestInbox::listen(InstanceHost::Receiver receive) {
    // Held while a receiver runs, so that once this returns with null no call
    // of the old receiver is still going on.
    const std::lock_guard lock(mutex_);
    receive_ = std::move(receive);
    if (!receive_) {
        closed_ = true;
        kept_.clear();
        return;
    }
    for (InstanceRequest& r : kept_) receive_(std::move(r));
    kept_.clear();
}

}  // namespace detail

InstanceClaim claim_instance(const std::filesystem::path& program_dir,
                             const InstanceRequest& request, std::chrono::milliseconds patience) {
    const std::filesystem::path lock_file = program_dir / path_from_text(kInstanceLockName);
    const std::string message = encode_request(request);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    InstanceClaim claim;
    for (;;) {
        detail::LockAttempt attempt = detail::try_lock(lock_file);
        if (attempt.state != detail::LockState::held) {
            claim.host = std::move(attempt.host);
            return claim;
        }
        // Held: the holder may not listen yet (starting) or any more (ending,
        // its records still being written); then the lock is tried again.
        if (detail::hand_over(lock_file, message)) {
            claim.handed_over = true;
            return claim;
        }
        if (std::chrono::steady_clock::now() >= deadline) return claim;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace rz::fileio
