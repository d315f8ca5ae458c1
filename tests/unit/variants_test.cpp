// Contract cases walk their variants on threads of their own: a failed check
// there is held back and named, every variant runs, other errors reach the case.
#include "variants.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture.hpp"
#include "runner/check.hpp"

namespace {

using handoff_integration::Variant;
using handoff_integration::walk_variants;

// What `body` wrote through the capture while it ran, and whether it ended
// the case.
struct Written {
  std::string output;
  bool failed = false;
};

Written written_by(const std::function<void()>& body) {
  runner::capture::install();
  runner::capture::CaptureBuffer output;
  Written w;
  {
    const runner::capture::ScopedSink sink(&output);
    try {
      body();
    } catch (const runner::CaseFailure&) {
      w.failed = true;
    }
  }
  w.output = output.take();
  return w;
}

TEST(CatchFailure, HoldsTheMessageAndPlaceBackAndIsUndoneAfterwards) {
  std::optional<runner::CaughtFailure> caught;
  const unsigned line = __LINE__ + 1;
  const Written held = written_by([&] { caught = runner::catch_failure([] { runner::check(false, "boom"); }); });
  EXPECT_FALSE(held.failed);
  EXPECT_EQ(held.output, "");
  ASSERT_TRUE(caught.has_value());
  EXPECT_EQ(caught->message, "boom");
  EXPECT_EQ(caught->place.line, line);
  EXPECT_FALSE(runner::catch_failure([] { runner::check(true, "never"); }).has_value());
  // Outside it a failed check reports and ends the case again.
  const Written after = written_by([] { runner::check(false, "reported"); });
  EXPECT_TRUE(after.failed);
  EXPECT_NE(after.output.find("\nreported\n"), std::string::npos) << after.output;
}

TEST(WalkVariants, RunsEveryVariantAndNamesEachFailureInTableOrder) {
  std::atomic<int> ran{0};
  std::vector<Variant> variants;
  for (int i = 0; i < 20; ++i) {
    variants.push_back({fmt::format("v{}", i), [i, &ran] {
                          ++ran;
                          runner::check(i % 7 != 3, runner::failure_text("bad {}", i));
                        }});
  }
  const Written w = written_by([&] { walk_variants("the rule", variants); });
  EXPECT_EQ(ran.load(), 20);
  EXPECT_TRUE(w.failed);
  EXPECT_NE(w.output.find(":\nthe rule; variant 'v3' failed: bad 3\n\nvariant 'v10' failed too: bad 10\n\n"
                          "variant 'v17' failed too: bad 17\n"),
            std::string::npos)
      << w.output;
  // One report, at the place of the first failed variant's check.
  EXPECT_EQ(w.output.find("panicked at"), w.output.rfind("panicked at")) << w.output;
  EXPECT_NE(w.output.find("variants_test.cpp:"), std::string::npos) << w.output;
}

TEST(WalkVariants, PassesQuietlyWhenEveryVariantPasses) {
  const std::vector<Variant> variants(12, Variant{"fine", [] { runner::check(true, "never"); }});
  const Written w = written_by([&] { walk_variants("the rule", variants); });
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(w.output, "");
}

TEST(WalkVariants, CarriesAnErrorThatIsNoCheckToTheCase) {
  const std::vector<Variant> variants = {{"fine", [] {}}, {"broken", [] { throw std::runtime_error("no memory"); }}};
  EXPECT_THROW(walk_variants("the rule", variants), std::runtime_error);
}

}  // namespace
