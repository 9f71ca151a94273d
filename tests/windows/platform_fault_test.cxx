// Real platform exceptions inside API calls: an access violation and an
// integer division by zero, raised by the processor in a body and in custom
// actions, become KORA_C_Exception through the kernel's translator and go
// to processMSVCException: from the body at the frame, from a custom action
// where the action returns (whether the component or the kernel's split
// and transform drivers called it). The call fails with the kernel's
// platform-exception error and is rolled back, and the program goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/ga_api_frame.hxx"
#include "generic_attributes.hxx"
#include "standin/standin.hxx"

namespace {

const unsigned int kAccessViolation = 0xC0000005u;
const unsigned int kIntegerDivideByZero = 0xC0000094u;

// The faults. Reached through volatile pointers, so that the compiler can
// neither see that they fault nor drop the faulting instruction.
volatile int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int sink = 0;

void read_nowhere() { sink = *nowhere; }
void divide_by_zero() { sink = 7 / zero; }

void (*volatile fault_to_raise)() = nullptr;

// Each changes the attribute first, so that a roll-back has something to
// undo.
void bump(ATTRIB_GEN_NAME* a) {
  auto* integer = static_cast<ATTRIB_GEN_INTEGER*>(a);
  integer->set_value(integer->value() + 1);
}
void faulting_split(ATTRIB_GEN_NAME* a, ENTITY*) {
  bump(a);
  fault_to_raise();
}
void faulting_merge(ATTRIB_GEN_NAME* a, ENTITY*, int) {
  bump(a);
  fault_to_raise();
}
void faulting_transform(ATTRIB_GEN_NAME* a, const transf&) {
  bump(a);
  fault_to_raise();
}

// Where the fault is raised: in the body itself, or in a custom split or
// transform action that the body runs through the attribute or through the
// kernel's API; in each case after the body has changed the model.
enum class where { body, custom_split, custom_transform, kernel_split, kernel_transform };

struct fault_case {
  const char* name;
  where place;
  void (*fault)();
  unsigned int code;
};

const fault_case cases[] = {
    {"access violation in a custom split", where::custom_split, read_nowhere, kAccessViolation},
    {"division by zero in a custom split", where::custom_split, divide_by_zero,
     kIntegerDivideByZero},
    {"access violation in a custom transform", where::custom_transform, read_nowhere,
     kAccessViolation},
    {"division by zero in a custom transform", where::custom_transform, divide_by_zero,
     kIntegerDivideByZero},
    {"access violation in the body", where::body, read_nowhere, kAccessViolation},
    {"division by zero in the body", where::body, divide_by_zero, kIntegerDivideByZero},
    {"access violation in a custom split run by api_split_entity", where::kernel_split,
     read_nowhere, kAccessViolation},
    {"division by zero in a custom transform run by api_apply_transf", where::kernel_transform,
     divide_by_zero, kIntegerDivideByZero},
};

std::string saved_text(ENTITY* entity) {
  ENTITY_LIST list;
  list.add(entity);
  char* text = nullptr;
  size_t length = 0;
  outcome saved = api_save_entity_list_text(list, save_version_current(), text, length);
  EXPECT_TRUE(saved.ok());
  std::string copy(text == nullptr ? "" : text, text == nullptr ? 0 : length);
  kora_delete(text);
  return copy;
}

// Runs the case's fault in a frame whose body first adds an attribute and
// changes an existing one.
outcome call_faulting(const fault_case& c, POINT* point, ATTRIB_GEN_INTEGER* count,
                      ENTITY* piece) {
  fault_to_raise = c.fault;
  return GA_API_FRAME([&](outcome& result) {
    count->set_value(count->value() + 1);
    ATTRIB_GEN_INTEGER* faulty =
        new ATTRIB_GEN_INTEGER(point, "faulty", 1, SPLIT_CUSTOM, MERGE_KEEP_ALL, TRANS_CUSTOM);
    switch (c.place) {
      case where::custom_split:
        faulty->split_owner(piece);
        break;
      case where::custom_transform:
        faulty->trans_owner(transf());
        break;
      case where::body:
        fault_to_raise();
        break;
      case where::kernel_split: {
        ENTITY* new_piece = nullptr;
        result = api_split_entity(point, new_piece);
        break;
      }
      case where::kernel_transform:
        result = api_apply_transf(point, translate_transf(vector(1, 0, 0)));
        break;
    }
  });
}

class PlatformFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api_initialize_generic_attributes().ok());
    history_set_enabled(true);
    set_split_method("faulty", faulting_split);
    set_merge_method("faulty", faulting_merge);
    set_trans_method("faulty", faulting_transform);
    kernel_set_platform_exception_returns(false);
    point_ = new POINT(position(1, 2, 3));
    piece_ = new POINT(position(4, 5, 6));
    count_ = new ATTRIB_GEN_INTEGER(point_, "count", 3);
    ASSERT_TRUE(api_note_state().ok());
  }
  void TearDown() override {
    kernel_set_platform_exception_returns(false);
    set_split_method("faulty", nullptr);
    set_merge_method("faulty", nullptr);
    set_trans_method("faulty", nullptr);
    api_delete_entity(point_);
    api_delete_entity(piece_);
    api_clear_history();
    history_set_enabled(false);
    EXPECT_TRUE(api_terminate_generic_attributes().ok());
  }

  POINT* point_ = nullptr;
  POINT* piece_ = nullptr;
  ATTRIB_GEN_INTEGER* count_ = nullptr;
};

// The call fails with the platform-exception error, names the fault's code,
// and leaves the model and the kernel's state as they were; the same fault
// again, and then a call that succeeds, behave the same way afterwards.
TEST_F(PlatformFaultTest, AFaultFailsTheCallAndRollsItBack) {
  for (const fault_case& c : cases) {
    const std::string before = saved_text(point_);
    const long nesting = _api_nesting_level;
    const long global = _global_api_level;
    const int flag = error_mark.flag;
    const platform_translator translator = platform_current_translator();
    for (int round = 0; round < 2; ++round) {
      kernel_trace_start();
      outcome result = call_faulting(c, point_, count_, piece_);
      kernel_trace_stop();
      EXPECT_EQ(result.error_number, KERNEL_PLATFORM_EXCEPTION) << c.name;
      EXPECT_EQ(result.second_word, 0) << c.name;
      const std::string trace = kernel_trace_text();
      EXPECT_NE(trace.find("processMSVCException"), std::string::npos) << c.name << ": " << trace;
      EXPECT_EQ(trace.find("update_from_bb"), std::string::npos) << c.name << ": " << trace;
      char code[16];
      std::snprintf(code, sizeof code, "0x%08x", c.code);
      EXPECT_NE(std::string(find_err_mess(KERNEL_PLATFORM_EXCEPTION)).find(code),
                std::string::npos)
          << c.name << ": " << find_err_mess(KERNEL_PLATFORM_EXCEPTION);

      EXPECT_EQ(saved_text(point_), before) << c.name << ": the call was not rolled back";
      EXPECT_EQ(count_->value(), 3) << c.name;
      EXPECT_EQ(find_named_attrib(point_, "faulty"), nullptr) << c.name;
      EXPECT_EQ(piece_->attrib(), nullptr) << c.name;
      EXPECT_EQ(_api_nesting_level, nesting) << c.name;
      EXPECT_EQ(_global_api_level, global) << c.name;
      EXPECT_EQ(_stklim_stackbase, 0u) << c.name;
      EXPECT_EQ(error_mark.flag, flag) << c.name;
      EXPECT_EQ(platform_current_translator(), translator) << c.name;
    }
    EXPECT_TRUE(add_named_attribute(point_, "after", 1).ok()) << c.name;
    EXPECT_TRUE(remove_named_attribute(point_, "after", 1).ok()) << c.name;
    EXPECT_EQ(saved_text(point_), before) << c.name;
  }
}

// When the kernel's processMSVCException returns instead of raising, the
// call goes on as after a normal end of the body: it succeeds, the bulletin
// board is told, and what the body did before the fault stays done.
TEST_F(PlatformFaultTest, AFaultTheKernelLetsPassEndsTheBodyAsASuccess) {
  kernel_set_platform_exception_returns(true);
  for (const fault_case& c : cases) {
    const int before = count_->value();
    kernel_trace_start();
    outcome result = call_faulting(c, point_, count_, piece_);
    kernel_trace_stop();
    EXPECT_TRUE(result.ok()) << c.name << ": " << result.error_number;
    const std::string trace = kernel_trace_text();
    const size_t processed = trace.find("processMSVCException");
    EXPECT_NE(processed, std::string::npos) << c.name << ": " << trace;
    EXPECT_NE(trace.find("update_from_bb", processed), std::string::npos)
        << c.name << ": " << trace;
    EXPECT_EQ(count_->value(), before + 1) << c.name;
    ATTRIB_GEN_NAME* faulty = find_named_attrib(point_, "faulty");
    ASSERT_NE(faulty, nullptr) << c.name;
    EXPECT_TRUE(api_delete_entity(faulty).ok()) << c.name;
  }
}

// The kernel's own calls, made by the application directly, with no frame
// of the component around them and no translator of the application's:
// a fault in a custom merge, split or transform action that the call runs,
// or in the body of api_application_call, fails the call with the
// platform-exception error and rolls it back, and the thread has no
// translator afterwards, as before.
TEST_F(PlatformFaultTest, AFaultInAKernelCallOfTheApplicationFailsItAndRollsItBack) {
  enum class kernel_call { merge, split, transform, application };
  static const struct {
    const char* name;
    kernel_call call;
    void (*fault)();
    unsigned int code;
  } kernel_cases[] = {
      {"access violation in a custom merge run by api_merge_entities", kernel_call::merge,
       read_nowhere, kAccessViolation},
      {"division by zero in a custom merge run by api_merge_entities", kernel_call::merge,
       divide_by_zero, kIntegerDivideByZero},
      {"access violation in a custom split run by api_split_entity", kernel_call::split,
       read_nowhere, kAccessViolation},
      {"access violation in a custom transform run by api_apply_transf", kernel_call::transform,
       read_nowhere, kAccessViolation},
      {"access violation in the body of api_application_call", kernel_call::application,
       read_nowhere, kAccessViolation},
      {"division by zero in the body of api_application_call", kernel_call::application,
       divide_by_zero, kIntegerDivideByZero},
  };
  for (const auto& c : kernel_cases) {
    ATTRIB_GEN_INTEGER* faulty =
        new ATTRIB_GEN_INTEGER(point_, "faulty", 1, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
    new ATTRIB_GEN_INTEGER(piece_, "faulty", 2, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
    ASSERT_TRUE(api_note_state().ok()) << c.name;
    const std::string before = saved_text(point_) + saved_text(piece_);
    ASSERT_EQ(platform_current_translator(), nullptr) << c.name;
    fault_to_raise = c.fault;
    outcome result;
    switch (c.call) {
      case kernel_call::merge:
        result = api_merge_entities(point_, piece_);
        break;
      case kernel_call::split: {
        ENTITY* new_piece = nullptr;
        result = api_split_entity(point_, new_piece);
        break;
      }
      case kernel_call::transform:
        result = api_apply_transf(point_, translate_transf(vector(1, 0, 0)));
        break;
      case kernel_call::application:
        result = api_application_call([&] {
          bump(faulty);
          fault_to_raise();
        });
        break;
    }
    EXPECT_EQ(result.error_number, KERNEL_PLATFORM_EXCEPTION) << c.name;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08x", c.code);
    EXPECT_NE(std::string(find_err_mess(KERNEL_PLATFORM_EXCEPTION)).find(code), std::string::npos)
        << c.name << ": " << find_err_mess(KERNEL_PLATFORM_EXCEPTION);
    EXPECT_EQ(saved_text(point_) + saved_text(piece_), before) << c.name;
    EXPECT_TRUE(piece_->is_alive()) << c.name;
    EXPECT_EQ(platform_current_translator(), nullptr) << c.name;
    EXPECT_EQ(error_mark.flag, 0) << c.name;
    EXPECT_EQ(_api_nesting_level, 0) << c.name;
    // The program goes on: the attributes made for the case go again.
    EXPECT_TRUE(api_delete_entity(faulty).ok()) << c.name;
    ATTRIB_GEN_NAME* other = find_named_attrib(piece_, "faulty");
    ASSERT_NE(other, nullptr) << c.name;
    EXPECT_TRUE(api_delete_entity(other).ok()) << c.name;
  }
}

}  // namespace
