// The connectivity check against real interfaces: each case runs in a network namespace of its
// own (as `unshare -n` makes), where it adds, raises, lowers and removes interfaces and
// addresses with ip(8). Nothing is sent anywhere. Needs root; skipped where it cannot run.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/connectivity.h"

namespace dravo::platform {
namespace {

// Moves the calling (only) thread into a new, empty network namespace and back at the end.
class OwnNetworkNamespace {
 public:
  OwnNetworkNamespace() : original_(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    entered_ = original_ >= 0 && unshare(CLONE_NEWNET) == 0;
  }
  ~OwnNetworkNamespace() {
    if (entered_ && setns(original_, CLONE_NEWNET) != 0)
      std::abort();  // never go on in the wrong one
    if (original_ >= 0) close(original_);
  }
  bool entered() const { return entered_; }

 private:
  int original_;
  bool entered_ = false;
};

void Ip(const std::string& arguments) {
  const std::string command = "ip " + arguments + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The kernel marks a link running (carrier, operational state) a moment after it is raised, up
// to a second later: true once a new check's full read gives `connected`.
bool Settles(bool connected) {
  for (int i = 0; i < 300; ++i) {
    if (SystemConnectivity().IsConnected() == connected) return true;
    usleep(10000);
  }
  return false;
}

#define ENTER_OWN_NETWORK_NAMESPACE(name)                                                    \
  OwnNetworkNamespace name;                                                                  \
  if (!name.entered()) GTEST_SKIP() << "no network namespace can be made here (needs root)"; \
  if (std::system("ip link show >/dev/null 2>&1") != 0) GTEST_SKIP() << "ip(8) is missing"

// Every step is followed by the answer of the kept check and of a new one (a full read): they
// must agree, and the kept one reads the list again only after a change.
TEST(SystemConnectivityTest, FollowsEveryChangeOfLinksAndAddresses) {
  ENTER_OWN_NETWORK_NAMESPACE(scope);
  for (const char* step : {"link add d0 type veth peer name d1", "link set d0 addrgenmode none",
                           "link set d1 addrgenmode none"})  // no automatic IPv6 addresses
    Ip(step);
  SystemConnectivity kept;
  EXPECT_FALSE(kept.IsConnected());  // only loopback, and a pair that is down
  struct Step {
    const char* ip;
    bool connected;
  } steps[] = {
      {"link set lo up", false},                    // loopback never counts
      {"link set d1 up", false},                    // a veth runs only when its peer is up too
      {"address add 192.0.2.10/24 dev d0", false},  // an address on a link that is down
      {"link set d0 up", true},
      {"link set d0 down", false},
      {"link set d0 up", true},
      {"address del 192.0.2.10/24 dev d0", false},         // up and running without an address
      {"address add 2001:db8::10/64 dev d0 nodad", true},  // IPv6 alone counts
      {"address del 2001:db8::10/64 dev d0", false},
      {"address add 198.51.100.1/24 dev d1", true},
      {"link set d0 down", false},  // d1 loses its carrier: up, but no longer running
      {"link set d0 up", true},
      {"link del d0", false},  // removing the pair removes its addresses
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.ip);
    Ip(step.ip);
    const std::uint64_t reads = kept.FullReads();
    EXPECT_TRUE(Settles(step.connected));
    EXPECT_EQ(kept.IsConnected(), step.connected);
    EXPECT_GT(kept.FullReads(), reads) << "a change went unnoticed";
  }
  // Nothing changes: no read at all.
  const std::uint64_t reads = kept.FullReads();
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(kept.IsConnected());
  EXPECT_EQ(kept.FullReads(), reads);
}

// More changes between two calls than the subscription's socket can hold: the kernel drops
// news (ENOBUFS) and the check must read the list again rather than miss the last change.
TEST(SystemConnectivityTest, NewsLostToAFullSocketStillLeadsToARead) {
  ENTER_OWN_NETWORK_NAMESPACE(scope);
  for (const char* step : {"link add d0 type veth peer name d1", "link set d0 addrgenmode none",
                           "link set d1 addrgenmode none", "address add 192.0.2.10/24 dev d0",
                           "link set d1 up", "link set d0 up"})
    Ip(step);
  ASSERT_TRUE(Settles(true));
  SystemConnectivity kept;
  ASSERT_TRUE(kept.IsConnected());
  // Thousands of address messages in one batch, then the change that matters last.
  const char* path = "/tmp/dravo-connectivity-batch";
  FILE* batch = std::fopen(path, "w");
  ASSERT_NE(batch, nullptr);
  for (int round = 0; round < 2; ++round)
    for (int i = 1; i <= 3000; ++i)
      std::fprintf(batch, "address %s 10.%d.%d.1/32 dev d0\n", round == 0 ? "add" : "del", i / 250,
                   i % 250);
  std::fprintf(batch, "link set d0 down\n");
  std::fclose(batch);
  Ip(std::string("-batch ") + path);
  std::remove(path);
  ASSERT_TRUE(Settles(false));
  EXPECT_FALSE(kept.IsConnected());
}

}  // namespace
}  // namespace dravo::platform
