// Counted start-up and shut-down of the component, against the kernel's
// start and stop seams.
#include <gtest/gtest.h>

#include <string>

#include "frame/ga_init.hxx"
#include "frame/ga_state.hxx"
#include "standin/standin.hxx"
#include "tests/support/table_row.hxx"

namespace {

// The use count and start flag are globals that outlive a test, so each test begins with no users,
// a flag of 1 and fresh kernel seams.
class StartStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ga_use_count = 0;
    ga_start_flag = 1;
    kernel_reset_start_seams();
  }
  void TearDown() override { kernel_reset_start_seams(); }
};

TEST_F(StartStopTest, OnlyTheFirstStartAndTheLastStopReachTheKernel) {
  EXPECT_EQ(initialize_generic_attributes(), 1);
  EXPECT_EQ(initialize_generic_attributes(), 1);
  // The second start only raises the count to 2, so the first stop below brings it to 1 and leaves
  // the kernel running.
  EXPECT_EQ(kernel_initialize_calls(), 1);
  EXPECT_EQ(terminate_generic_attributes(), 1);
  EXPECT_EQ(kernel_terminate_calls(), 0);
  EXPECT_EQ(terminate_generic_attributes(), 1);
  EXPECT_EQ(kernel_terminate_calls(), 1);
  EXPECT_EQ(ga_use_count, 0);
}

TEST_F(StartStopTest, AStopWithoutAStartDoesNothing) {
  EXPECT_EQ(terminate_generic_attributes(), 0);
  // The count stays at 0 instead of going negative; otherwise the start below would not count as
  // the first and would not reach the kernel.
  EXPECT_EQ(ga_use_count, 0);
  EXPECT_EQ(kernel_terminate_calls(), 0);
  EXPECT_EQ(initialize_generic_attributes(), 1);
  EXPECT_EQ(kernel_initialize_calls(), 1);
}

TEST_F(StartStopTest, OnlyTheLowestBitOfTheKernelResultCounts) {
  static const struct {
    int kernel_result;
    // In binary 3 ends in 1 and 2 ends in 0, so they give 1 and 0; likewise -1 is odd and -2 is
    // even.
    int expected;
  } cases[] = {{1, 1}, {3, 1}, {2, 0}, {0, 0}, {-1, 1}, {-2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(table_row(cases, c));
    // Without this reset the count left by the previous case would keep the next start from the
    // kernel, and a failed case would leave its failure in the flag.
    ga_use_count = 0;
    ga_start_flag = 1;
    kernel_set_initialize_result(c.kernel_result);
    EXPECT_EQ(initialize_generic_attributes(), c.expected) << c.kernel_result;
  }
}

TEST_F(StartStopTest, AFailedKernelStartStaysFailed) {
  kernel_set_initialize_result(0);
  EXPECT_EQ(initialize_generic_attributes(), 0);
  EXPECT_EQ(initialize_generic_attributes(), 0);
  EXPECT_EQ(kernel_initialize_calls(), 1);
  // A failed start still counts as a user, so each one needs its own stop.
  EXPECT_EQ(ga_use_count, 2);

  // Both users stop; the last stop stops the kernel although it never started.
  EXPECT_EQ(terminate_generic_attributes(), 1);
  EXPECT_EQ(terminate_generic_attributes(), 1);
  EXPECT_EQ(kernel_terminate_calls(), 1);

  // The kernel now starts, but the component remembers the failure.
  kernel_set_initialize_result(1);
  // The count was back at 0, so the kernel is called a second time, but its good result does not
  // clear the failure held in the flag.
  EXPECT_EQ(initialize_generic_attributes(), 0);
  EXPECT_EQ(kernel_initialize_calls(), 2);
}

TEST_F(StartStopTest, AFailedKernelStopShowsOnTheLastStop) {
  // 2 has its lowest bit clear, so it reads as a failure; the count still drops to 0.
  kernel_set_terminate_result(2);
  ASSERT_EQ(initialize_generic_attributes(), 1);
  EXPECT_EQ(terminate_generic_attributes(), 0);
  EXPECT_EQ(ga_use_count, 0);
}

TEST_F(StartStopTest, ApiFormsReportThroughTheOutcome) {
  kernel_trace_start();
  outcome started = api_initialize_generic_attributes();
  std::string trace = kernel_trace_text();
  kernel_trace_stop();
  EXPECT_EQ(started.error_number, 0);
  EXPECT_EQ(started.second_word, 0);
  EXPECT_NE(trace.find("update_from_bb"), std::string::npos) << trace;

  outcome stopped = api_terminate_generic_attributes();
  EXPECT_EQ(stopped.error_number, 0);

  // A stop without a start, and a failed start, carry the kernel API's
  // message 0 and skip the bulletin board's update.
  outcome unmatched = api_terminate_generic_attributes();
  EXPECT_EQ(unmatched.error_number, kernel_api_errmod.message_code(0));
  // Code 0 maps to a nonzero error number, so the outcome cannot be mistaken for success.
  EXPECT_NE(unmatched.error_number, 0);

  ga_start_flag = 1;
  // The count is 0 again after the stops above, so the next start reaches the kernel and meets
  // this result.
  kernel_set_initialize_result(0);
  kernel_trace_start();
  outcome failed = api_initialize_generic_attributes();
  trace = kernel_trace_text();
  kernel_trace_stop();
  EXPECT_EQ(failed.error_number, kernel_api_errmod.message_code(0));
  EXPECT_EQ(failed.second_word, 0);
  EXPECT_EQ(trace.find("update_from_bb"), std::string::npos) << trace;
}

}  // namespace
