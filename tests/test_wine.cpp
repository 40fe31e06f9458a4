// What Wine itself reads back of the installer's work, in a real prefix made with wineboot.
#include <gtest/gtest.h>

#include "platform/WineRegistryFile.h"
#include "support/RealWinePrefix.h"

namespace {

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RealWinePrefix::WineInstalled()) GTEST_SKIP() << "Wine is not installed (scripts/setup-deps --tests)";
  }
  void TearDown() override {
    if (RealWinePrefix::WineInstalled()) RealWinePrefix::Shared().EndServer();
  }
};

TEST_F(WineTest, APrefixBootsAndAWineProgramHoldsItsServer) {
  RealWinePrefix& wine = RealWinePrefix::Shared();
  EXPECT_TRUE(winereg::RunningServerFolder(wine.prefix().string()).empty());
  EXPECT_NE(wine.RegQuery("HKCU\\Software").find("HKEY_CURRENT_USER\\Software\\Wine"), std::string::npos);
  {
    RealWinePrefix::BusyProgram busy(wine);
    EXPECT_FALSE(winereg::RunningServerFolder(wine.prefix().string()).empty());
  }
  wine.EndServer();
  EXPECT_TRUE(winereg::RunningServerFolder(wine.prefix().string()).empty());
}

}  // namespace
