// The bounds a channel keeps for a peer that may be hostile: the frame
// memory's reserve and bound per peer, decoded sizes counted against it
// (and held until the next read), the longest frame of a session stage,
// and the bound of frames queued for a peer that does not read.
// Thread-safety: one test thread.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io.h"
#include "wire.h"

namespace {

using tolv::io::Channel;
using tolv::io::FrameBudget;
using tolv::io::ReadStatus;

constexpr size_t kMiB = 1u << 20;

struct Step {
  bool take;  // else give
  size_t n;
  std::string peer;
  bool reserved;
  bool ok;  // what take answers
};
Step take(size_t n, const std::string& peer, bool reserved, bool ok) { return {true, n, peer, reserved, ok}; }
Step give(size_t n, const std::string& peer) { return {false, n, peer, true, true}; }

struct BudgetCase {
  const char* name;
  size_t bytes, reserve, per_peer;
  std::vector<Step> steps;
};

TEST(FrameBudget, ReserveAndPeerBoundsHold) {
  const std::vector<BudgetCase> cases = {
      {.name = "unreserved takers stop at the reserve",
       .bytes = 100,
       .reserve = 40,
       .per_peer = 0,
       .steps = {take(60, "", false, true), take(1, "", false, false), take(40, "", true, true)}},
      {.name = "reserved takers use it all, never more",
       .bytes = 100,
       .reserve = 40,
       .per_peer = 0,
       .steps = {take(100, "", true, true), take(1, "", true, false), give(50, ""),
                 take(50, "", true, true)}},
      {.name = "one peer holds at most its bound, others go on",
       .bytes = 100,
       .reserve = 0,
       .per_peer = 30,
       .steps = {take(20, "a", true, true), take(11, "a", true, false), take(10, "a", true, true),
                 take(30, "b", true, true), take(30, "", true, true), give(30, "a"),
                 take(30, "a", true, true)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBudget b(c.bytes, c.reserve, c.per_peer);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.take)
        EXPECT_EQ(b.take(s.n, s.peer, s.reserved), s.ok) << "step " << i;
      else
        b.give(s.n, s.peer);
    }
  }
}

// A Hello payload whose items are n empty maps.
std::string emptyItems(uint32_t n) {
  std::string p = {'\x83', '\x01', '\x01', '\x03', '\x01', '\x15', '\xdd'};
  for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<char>((n >> s) & 0xff));
  p.append(n, '\x80');
  return p;
}

std::string frameOf(const std::string& payload) {
  std::string f;
  const auto len = static_cast<uint32_t>(payload.size());
  for (int s = 24; s >= 0; s -= 8) f.push_back(static_cast<char>((len >> s) & 0xff));
  return f + payload;
}

TEST(DecodeMeter, ManyEmptyItemsAreRefusedPastTheLimit) {
  const std::string p = emptyItems(100000);  // 100 KB
  tolv::wire::Message m;
  std::string why;
  tolv::wire::DecodeMeter small(4 * kMiB);
  EXPECT_FALSE(tolv::wire::decodePayload(p.data(), p.size(), &m, &why, &small));
  EXPECT_NE(why.find("larger than the memory"), std::string::npos) << why;
  tolv::wire::DecodeMeter roomy(256 * kMiB);
  ASSERT_TRUE(tolv::wire::decodePayload(p.data(), p.size(), &m, &why, &roomy)) << why;
  EXPECT_EQ(m.items.size(), 100000u);
  EXPECT_GE(roomy.used(), m.items.size() * sizeof(tolv::wire::Item)) << "every item is counted";
}

TEST(DecodeMeter, MsgpacksObjectTreeCounts) {
  // 2 Mi small integers: 2 MiB of frame, 8 MiB as ids, 48 MiB as msgpack
  // objects before they are read.
  const uint32_t n = 2u << 20;
  std::string p = {'\x82', '\x01', '\x04', '\x0c', '\xdd'};
  for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<char>((n >> s) & 0xff));
  p.append(n, '\x01');
  tolv::wire::Message m;
  std::string why;
  tolv::wire::DecodeMeter meter(24 * kMiB);
  EXPECT_FALSE(tolv::wire::decodePayload(p.data(), p.size(), &m, &why, &meter));
  EXPECT_NE(why.find("larger than the memory"), std::string::npos) << why;
}

// Small payloads are charged the most they can build at once: for those
// that build the most per byte, counting each part finds no more (and
// finds less: the bound is not what is counted part by part).
TEST(DecodeMeter, TheBoundOfASmallPayloadCoversItsParts) {
  const std::string forty(40, '\xa0');  // empty strings
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {.name = "empty items", .payload = emptyItems(40)},
      {.name = "empty error arguments",
       .payload = std::string{'\x82', '\x01', '\x01', '\x16', '\x94', '\x00', '\xa0', '\xa0', '\xdc', '\x00',
                              '\x28'} +
                  forty},
      {.name = "small ids",
       .payload =
           std::string{'\x82', '\x01', '\x01', '\x0c', '\xdc', '\x00', '\x28'} + std::string(40, '\x01')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tolv::wire::Message m;
    std::string why;
    tolv::wire::DecodeMeter parts(SIZE_MAX, /*exact=*/true);
    ASSERT_TRUE(tolv::wire::decodePayload(c.payload.data(), c.payload.size(), &m, &why, &parts)) << why;
    EXPECT_GT(parts.used(), 0u);
    EXPECT_LT(parts.used(), tolv::wire::decodeBound(c.payload.size()));
  }
}

struct Pair {
  int fds[2] = {-1, -1};
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~Pair() {
    if (fds[1] >= 0) close(fds[1]);
  }
  void write(const std::string& b) {
    size_t off = 0;
    while (off < b.size()) {
      ssize_t n = ::send(fds[1], b.data() + off, b.size() - off, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
};

TEST(Channel, DecodedSizeIsTakenFromTheBudgetUntilTheNextRead) {
  auto budget = std::make_shared<FrameBudget>(64 * kMiB);
  Pair p;
  Channel ch(p.fds[0]);
  ch.setBounds(0, budget);
  p.write(frameOf(emptyItems(50000)));
  tolv::wire::Message m;
  std::string why;
  ASSERT_EQ(ch.read(&m, tolv::io::deadlineIn(5000), &why), ReadStatus::Ok) << why;
  // The message's memory is held while the caller has it...
  EXPECT_FALSE(budget->take(64 * kMiB - Channel::kFreeDecoded));
  // ...and returns with the next read.
  EXPECT_EQ(ch.read(&m, tolv::io::deadlineIn(10), &why), ReadStatus::Timeout);
  EXPECT_TRUE(budget->take(64 * kMiB));
}

TEST(Channel, DecodingPastTheBudgetIsBad) {
  auto budget = std::make_shared<FrameBudget>(2 * kMiB);
  Pair p;
  Channel ch(p.fds[0]);
  ch.setBounds(0, budget);
  p.write(frameOf(emptyItems(200000)));
  tolv::wire::Message m;
  std::string why;
  EXPECT_EQ(ch.read(&m, tolv::io::deadlineIn(5000), &why), ReadStatus::Bad);
  EXPECT_NE(why.find("larger than the memory"), std::string::npos) << why;
}

TEST(Channel, FramesOverTheStageLimitAreBad) {
  Pair p;
  Channel ch(p.fds[0]);
  ch.setMaxFrame(16 * 1024);
  p.write(frameOf(std::string(16 * 1024 + 1, '\xc0')));
  tolv::wire::Message m;
  std::string why;
  EXPECT_EQ(ch.read(&m, tolv::io::deadlineIn(5000), &why), ReadStatus::Bad);
  EXPECT_NE(why.find("limit of this stage"), std::string::npos) << why;
}

TEST(Channel, QueuedFramesStopAtTheirBound) {
  Pair p;
  Channel ch(p.fds[0]);
  const std::string frame(64 * 1024, 'e');
  // Nobody reads the other end: the socket buffer fills, then the queue.
  int queued = 0;
  while (queued < 1000 && ch.queueFrame(frame, 256 * 1024)) ++queued;
  EXPECT_LT(queued, 1000) << "the queue is bounded";
  EXPECT_FALSE(ch.flush()) << "frames are still waiting for the peer";
}

}  // namespace
