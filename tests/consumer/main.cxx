// Starts the installed component, hangs named and generic attributes on a
// point, finds them again and stops.
#include <cstdio>

#include <generic_attributes.hxx>
#include <standin/standin.hxx>

int main() {
  if (!api_initialize_generic_attributes().ok()) return 1;
  POINT* point = new POINT(position(0, 0, 0));
  int failures = 0;
  if (!add_named_attribute(point, "count", 3).ok()) ++failures;
  if (find_named_attribute(point, "count", 3) == nullptr) ++failures;
  new ATTRIB_GEN_REAL(point, "weight", 2.5, SPLIT_KEEP, MERGE_KEEP_KEPT, TRANS_IGNORE);
  if (find_named_attrib(point, "weight") == nullptr) ++failures;
  api_delete_entity(point);
  api_clear_history();
  if (!api_terminate_generic_attributes().ok()) ++failures;
  std::printf("consumer: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
