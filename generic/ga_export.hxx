// Export control for the component: only what is marked GA_API leaves the
// shared library; everything else has hidden visibility.
#pragma once

#define GA_API __attribute__((visibility("default")))
