// The English keys a script reads: one for every reason a file is left alone, none
// shared, so that a script can tell each reason from every other.
#include "cli/outcome_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace txtenc::cli {
namespace {

TEST(OutcomeKeys, EveryReasonHasAKeyOfItsOwn) {
  std::set<std::string> keys;
  for (int r = static_cast<int>(Reason::kUnreadable);
       r <= static_cast<int>(Reason::kNotRegularFile); ++r) {
    const std::string key = ReasonKey(static_cast<Reason>(r));
    EXPECT_FALSE(key.empty()) << r;
    EXPECT_TRUE(keys.insert(key).second) << key;
  }
  EXPECT_EQ(std::string(ReasonKey(Reason::kNone)), "");
  EXPECT_EQ(std::string(ReasonKey(Reason::kFolderChanged)), "folder_changed");
  EXPECT_EQ(std::string(ReasonKey(Reason::kOtherEncoding)), "other_encoding");
}

}  // namespace
}  // namespace txtenc::cli
