#pragma once
// The shared fixtures (temp_tree.h) check their own work with GoogleTest macros. A Qt
// test that uses them runs no GoogleTest test, so such a failure would only be
// printed. Forwarded, it fails the Qt test function that is running.

#include <gtest/gtest.h>

#include <QtTest/QtTest>

namespace txtenc::testing {

class GoogleTestFailuresToQt : public ::testing::EmptyTestEventListener {
 public:
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    QTest::qFail(result.message(), result.file_name() != nullptr ? result.file_name() : "?",
                 result.line_number());
  }
};

// Call once, before the first fixture is used (initTestCase).
inline void ForwardGoogleTestFailuresToQt() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ::testing::UnitTest::GetInstance()->listeners().Append(new GoogleTestFailuresToQt);
}

}  // namespace txtenc::testing
