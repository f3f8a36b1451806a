#pragma once

#include <atomic>
#include <cstddef>

// Allocations of this many bytes or more fail once while it is nonzero: an
// object the code under test cannot create. One operator new serves every
// test of the binary.
extern std::atomic<std::size_t> wrapper_test_fail_allocation_from;
