// The clean-up library's stop of every child over fake steps: the live trees
// first, with no new child from then on, then what is still a child of the
// process, look after look, until a look finds none or the wait runs out. No
// process is started; the real steps are tried in process_test.cpp and
// leftovers_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "cleanup/children.hpp"

namespace {

using namespace std::chrono_literals;
using cleanup::ChildClock;

// Each look finds the next number of `found` (then none), and takes `look` of
// the fake clock; every step is written to `steps`.
class FakeChildSteps final : public cleanup::ChildSteps {
 public:
  FakeChildSteps(std::size_t trees, std::vector<std::size_t> found, std::chrono::milliseconds look)
      : trees_(trees), found_(std::move(found)), look_(look) {}

  std::size_t stop_trees_and_refuse_new() noexcept override {
    steps.emplace_back("trees");
    return trees_;
  }
  std::size_t stop_children(ChildClock::time_point until) noexcept override {
    steps.push_back("look until +" +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(until - start).count()) +
                    "ms");
    const std::size_t n = looks_ < found_.size() ? found_[looks_] : 0;
    ++looks_;
    now_ += look_;
    return n;
  }
  ChildClock::time_point now() noexcept override { return now_; }

  const ChildClock::time_point start = ChildClock::time_point{} + 1h;
  std::vector<std::string> steps;

 private:
  std::size_t trees_;
  std::vector<std::size_t> found_;
  std::chrono::milliseconds look_;
  std::size_t looks_ = 0;
  ChildClock::time_point now_ = start;
};

TEST(ChildPolicy, StopsTheTreesFirstThenLooksUntilALookFindsNone) {
  FakeChildSteps fake(3, {2, 1}, 10ms);
  EXPECT_EQ(cleanup::stop_all_children(fake, 5000ms), 3U);
  // Killing what the first look found left one more to adopt; the third finds none.
  EXPECT_EQ(fake.steps,
            (std::vector<std::string>{"trees", "look until +5000ms", "look until +5000ms", "look until +5000ms"}));
}

TEST(ChildPolicy, OneLookWhenNothingIsLeft) {
  FakeChildSteps fake(0, {}, 1ms);
  EXPECT_EQ(cleanup::stop_all_children(fake), 0U);
  EXPECT_EQ(fake.steps, (std::vector<std::string>{"trees", "look until +5000ms"}));
}

TEST(ChildPolicy, GivesUpOnceTheWaitHasRunOut) {
  // Every look finds another child and takes two seconds: the looks at 0, 2
  // and 4 s run, none at 6 s.
  FakeChildSteps fake(1, std::vector<std::size_t>(100, 1), 2000ms);
  EXPECT_EQ(cleanup::stop_all_children(fake, 5000ms), 1U);
  EXPECT_EQ(fake.steps,
            (std::vector<std::string>{"trees", "look until +5000ms", "look until +5000ms", "look until +5000ms"}));
}

TEST(ChildPolicy, TheWaitIsTheEndingsOwnByDefault) {
  FakeChildSteps fake(1, std::vector<std::size_t>(100, 1), 1000ms);
  (void)cleanup::stop_all_children(fake);
  EXPECT_EQ(fake.steps.size(), 1U + 5U) << "one look per second of the five";
  EXPECT_EQ(fake.steps.back(), "look until +" + std::to_string(cleanup::kChildEndingWait.count()) + "ms");
}

}  // namespace
