// The single running program's lock and channel within one process: two
// claims of one directory conflict here as they do between processes.
#include "fileio/single_instance.h"

#include "fileio/fileio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace rz::fileio {
namespace {

using namespace std::chrono_literals;

// Collects what a host receives, from whichever thread it comes.
class Received {
  public:
    InstanceHost::Receiver receiver() {
        return [this](InstanceRequest r) {
            const std::lock_guard lock(mutex_);
            requests_.push_back(std::move(r));
            changed_.notify_all();
        };
    }
    std::vector<InstanceRequest> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
        return requests_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<InstanceRequest> requests_;
};

using SingleInstance = testing::ScratchDirTest;

TEST_F(SingleInstance, LaterClaimsHandTheirRequestsToTheHolder) {
    InstanceClaim first = claim_instance(dir_, {});
    ASSERT_TRUE(first.host);
    EXPECT_FALSE(first.handed_over);
    EXPECT_TRUE(std::filesystem::exists(dir_ / path_from_text(kInstanceLockName)));

    // Before the window listens, requests are kept; then they come in order.
    const InstanceRequest book{"/ホーム/学習者/問題集 第2版.xlsx"};
    InstanceClaim second = claim_instance(dir_, book);
    EXPECT_TRUE(second.handed_over);
    EXPECT_FALSE(second.host);
    Received received;
    first.host->listen(received.receiver());
    InstanceClaim third = claim_instance(dir_, {});
    EXPECT_TRUE(third.handed_over);
    EXPECT_EQ(received.wait_for(2), (std::vector<InstanceRequest>{book, {}}));
}

TEST_F(SingleInstance, TheLockGoesWithItsHolder) {
    InstanceClaim first = claim_instance(dir_, {});
    ASSERT_TRUE(first.host);
    // A holder that stopped listening (ending, its records still being
    // written) is waited for, not handed to; after the patience, neither.
    first.host->listen(nullptr);
    InstanceClaim meanwhile = claim_instance(dir_, {"/a.xlsx"}, 300ms);
    EXPECT_FALSE(meanwhile.host);
    EXPECT_FALSE(meanwhile.handed_over);

    first.host.reset();
    InstanceClaim next = claim_instance(dir_, {"/a.xlsx"}, 300ms);
    ASSERT_TRUE(next.host);
    EXPECT_FALSE(next.handed_over);
    // The new holder listens on the same lock file as the old one did.
    Received received;
    next.host->listen(received.receiver());
    EXPECT_TRUE(claim_instance(dir_, {"/b.xlsx"}).handed_over);
    EXPECT_EQ(received.wait_for(1), (std::vector<InstanceRequest>{{"/b.xlsx"}}));
}

TEST_F(SingleInstance, ADirectoryThatCannotBeLockedRunsUnguarded) {
    // A folder where the lock file would be: no lock, and the program runs.
    std::filesystem::create_directory(dir_ / path_from_text(kInstanceLockName));
    InstanceClaim claim = claim_instance(dir_, {}, 300ms);
    EXPECT_TRUE(claim.host);
    EXPECT_TRUE(claim_instance(dir_, {}, 300ms).host);
}

TEST(InstanceRequestWire, OnlyWholeWellFormedRequestsAreRead) {
    const std::string whole = encode_request({"C:\\Users\\学習者\\問題集.xlsx"});
    ASSERT_EQ(decode_request(whole), (InstanceRequest{"C:\\Users\\学習者\\問題集.xlsx"}));
    EXPECT_EQ(decode_request(encode_request({})), InstanceRequest{});
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // The header first, then the rest it announces.
        EXPECT_EQ(request_bytes_missing(whole.substr(0, n)), n < 8 ? 8 - n : whole.size() - n) << n;
        EXPECT_FALSE(decode_request(whole.substr(0, n))) << n;
    }
    EXPECT_EQ(request_bytes_missing(whole), 0u);

    std::string with_nul = encode_request({std::string("a.xlsx\0b", 8)});
    std::string too_long = encode_request({});
    too_long[7] = '\x7f';  // a length far beyond kMaxRequestBytes
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"another magic", "XYZ1" + whole.substr(4)},
        {"more than the length says", whole + "x"},
        {"a NUL inside the path", with_nul},
        {"a length beyond the limit", too_long},
    };
    for (const auto& c : refused) EXPECT_FALSE(decode_request(c.bytes)) << c.what;
    EXPECT_EQ(request_bytes_missing("XYZ"), 0u);
    EXPECT_EQ(request_bytes_missing(too_long), 0u);
}

}  // namespace
}  // namespace rz::fileio
