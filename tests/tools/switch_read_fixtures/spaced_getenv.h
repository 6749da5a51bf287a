/*
 * Tests whether an environment variable exists, so an empty value counts as on.
 */
#pragma once
#include <cstdlib>
#define SWITCH_ON(name) (::getenv (name) != nullptr)
