/*
 * Shows the defaults a callback keeps when it overrides only the stage and progress calls: the
 * total stays 1, SetTotal returns 0 without changing it, and IsCancelled reports 0.
 */
#include "catalogue/SearchController.h"

#include <gtest/gtest.h>

namespace zida {
namespace {

// The defaults that engines rely on without overriding them.
class NullCallback : public IDIRBuildCallback {
 public:
  int BeginStage(std::u16string_view, uint32_t) override { return kBuildContinue; }
  int Step(uint32_t) override { return kBuildContinue; }
  int SetPosition(uint32_t) override { return kBuildContinue; }
  int ResetProgress() override { return kBuildContinue; }
  int Poll() override { return kBuildContinue; }
  std::u16string LoadText(uint32_t) override { return u""; }
};

TEST(DirBuildCallback, DefaultsKeepTotalOneAndNeverCancel) {
  NullCallback callback;
  EXPECT_EQ(callback.GetTotal(), 1u);
  EXPECT_EQ(callback.SetTotal(50), 0);
  EXPECT_EQ(callback.GetTotal(), 1u);
  EXPECT_EQ(callback.IsCancelled(), 0);
}

}  // namespace
}  // namespace zida
