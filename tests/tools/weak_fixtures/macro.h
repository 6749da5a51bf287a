// A macro that wraps the attribute makes every symbol it marks weak.
#pragma once

#define MAKE_IT_WEAK __attribute__((weakref("other")))
