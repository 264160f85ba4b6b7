// Linked into every test suite of the sanitizer build. The leak check runs once all tests of the
// suite have run, while the threads of the libraries (recognition, pictures) wait idle for work,
// instead of at the process's exit, where those libraries' pools may be ending their threads
// while the checker stops every thread to scan it. The check at exit is skipped once this one has
// run. The checker's tracer still faults now and then on a loaded machine, here too; tools/test.sh
// runs a suite that failed only that way once more (tools/sanitizers/tracer_faults.py).
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheckAfterAllTests : public ::testing::Environment {
public:
    void TearDown() override { __lsan_do_leak_check(); }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new LeakCheckAfterAllTests);

}  // namespace
