// Must not build: debris/ and fields/ do not see each other.
#include "fx/fields/FieldChain.h"
