/*
 * Builds the three-point sample model and brackets the tests at two levels. An environment
 * registered during static initialisation starts the component once before the first test and ends
 * it after the last. Inside that span the fixture starts and terminates it again around each test,
 * and checks that the live blocks return to their count. Tests that delete entities midway go
 * through the same clean-up that the fixture runs at the end.
 */
#include "tests/reliability/reliability_support.hxx"

#include <algorithm>

#if defined(GA_STATIC)
#include "frame/ga_dll.hxx"
#include "frame/ga_loader.hxx"
#endif

// Keeps the order p, q, r and skips null pointers: with r cleared by a merge, the result is p and
// q.
std::vector<ENTITY*> sample_model::tops() const {
  std::vector<ENTITY*> all;
  for (ENTITY* e : {p, q, r}) {
    if (e != nullptr) all.push_back(e);
  }
  return all;
}

// The points come first because attributes of p refer to q. Nothing is tracked here, so the caller
// has to track the points; the attributes go with their owners.
void build_sample_model(sample_model& m) {
  m.p = new POINT(position(1, 2, 3));
  m.q = new POINT(position(4, 5, 6));
  m.r = new POINT(position(7, 8, 9));
  POINT* p = m.p;
  ATTRIB_GEN_NAME* carrier =
      new ATTRIB_GEN_NAME(p, "carrier", SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
  new ATTRIB_GEN_STRING(carrier, "inner", "on an attribute", SPLIT_COPY, MERGE_KEEP_ALL,
                        TRANS_APPLY);
  add_named_attribute(carrier, "inner named", 11);
  new ATTRIB_GEN_INTEGER(p, "integer", 7, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
  new ATTRIB_GEN_REAL(p, "real", 2.5, SPLIT_COPY, MERGE_KEEP_ONE, TRANS_APPLY);
  new ATTRIB_GEN_STRING(p, "string", "text", SPLIT_COPY, MERGE_KEEP_LOST, TRANS_IGNORE);
  new ATTRIB_GEN_POSITION(p, "position", position(1, 0, 0), SPLIT_COPY, MERGE_KEEP_ALL,
                          TRANS_APPLY);
  new ATTRIB_GEN_VECTOR(p, "vector", vector(0, 1, 0), SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
  new ATTRIB_GEN_ENTITY(p, "entity", m.q, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);
  new ATTRIB_GEN_POINTER(p, "pointer", m.q, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_IGNORE);
  new ATTRIB_GEN_INTEGER(p, "custom", 5, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
  new ATTRIB_GEN_NAME(p, "lost", SPLIT_LOSE, MERGE_LOSE, TRANS_LOSE);
  new ATTRIB_GENERIC(p);
  add_named_attribute(p, "plain");
  add_named_attribute(p, "int", 3);
  add_named_logical_attribute(p, "logical", 1);
  add_named_attribute(p, "pos", position(1, 1, 1));
  add_named_attribute(p, "real", 1.5);
  add_named_attribute(p, "text", "value");
  add_named_attribute(p, "no text", static_cast<const char*>(nullptr));
  add_named_attribute(p, "vec", vector(0, 0, 1));

  add_named_attribute(m.q, "q", 1);
  new ATTRIB_GEN_REAL(m.q, "q real", -1.25, SPLIT_COPY, MERGE_KEEP_ALL, TRANS_APPLY);

  POINT* r = m.r;
  // Four names repeat generic ones on p with other values (8 against 7, 3.5 against 2.5), so a
  // merge meets namesakes; "other real" has none there.
  new ATTRIB_GEN_INTEGER(r, "integer", 8, SPLIT_KEEP, MERGE_KEEP_ALL, TRANS_IGNORE);
  new ATTRIB_GEN_REAL(r, "real", 3.5, SPLIT_KEEP, MERGE_KEEP_ONE, TRANS_IGNORE);
  new ATTRIB_GEN_REAL(r, "other real", 4.5, SPLIT_KEEP, MERGE_KEEP_ONE, TRANS_IGNORE);
  new ATTRIB_GEN_STRING(r, "string", "from r", SPLIT_KEEP, MERGE_KEEP_LOST, TRANS_IGNORE);
  new ATTRIB_GEN_NAME(r, "kept only if remaining", SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
  new ATTRIB_GEN_INTEGER(r, "custom", 6, SPLIT_CUSTOM, MERGE_CUSTOM, TRANS_CUSTOM);
  add_named_attribute(r, "r", 2.0);
}

namespace {

// The component stays started for the whole test program, and the custom
// actions stay registered, so that no test's baseline counts them.
// A program that links the component's static copy has no loader to
// attach and detach it: the environment does that by hand, with the
// messages taken as initialised (the message library lies beside the
// shared component, not beside the program).
class reliability_environment : public ::testing::Environment {
 public:
  // A failed assertion returns at once, so each step runs only if those before it succeeded.
  void SetUp() override {
#if defined(GA_STATIC)
    ga_loader.messages_initialised = 1;
    ASSERT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_ATTACH, nullptr), 1);
#endif
    ASSERT_TRUE(api_initialize_generic_attributes().ok());
    register_custom_actions();
  }
  // Undoes the start in reverse order; a failed expectation does not stop the detach.
  void TearDown() override {
    EXPECT_TRUE(api_terminate_generic_attributes().ok());
#if defined(GA_STATIC)
    EXPECT_EQ(GADllEntryPoint(nullptr, GA_PROCESS_DETACH, nullptr), 1);
#endif
  }
};

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new reliability_environment);

}  // namespace

// The component starts before the base fixture does, so blocks made by the start are not charged
// to the test.
void reliability_test::SetUp() {
  ASSERT_TRUE(api_initialize_generic_attributes().ok());
  live_blocks_test::SetUp();
}

void reliability_test::TearDown() {
  // Disarmed first, since a test that stopped early may have left an allocation failure armed,
  // which would hit the clean-up.
  kernel_fail_allocation(0, 0, false);
  delete_tracked();
  history_set_enabled(false);
  // Counted before the terminate call, mirroring the order in SetUp.
  expect_blocks_back();
  EXPECT_TRUE(api_terminate_generic_attributes().ok());
}

void reliability_test::delete_tracked() {
  // References are followed while the attributes holding them still exist: with only p tracked, q
  // is found through it and deleted too.
  add_referenced_tops(tracked());
  release_tracked();
}
