// Prints the size and alignment of each public class of the component, one
// line per class of core/ga_classes.def, for the ABI list
// (tests/frame/abi_list.cmake). It is compiled against the public headers
// alone, as an application is.
#include <cstdio>

#include <generic_attributes.hxx>

int main() {
#define GA_CLASS(cls, family, short_name, kind) \
  std::printf("class %s size %zu align %zu\n", #cls, sizeof(cls), alignof(cls));
#include "core/ga_classes.def"
#undef GA_CLASS
  return 0;
}
