// Compiled into every test binary: where the built programs and the sources
// are, unless the environment already says so. The desktop's buses are
// never the tester's own: no notification pops up, nothing holds sleep off
// (a test that wants a bus starts its own).
#include <cstdlib>

namespace {
struct TTestEnv {
  TTestEnv() {
    setenv("SONDEL_TEST_BIN", SONDEL_TEST_BIN_DEFAULT, 0);
    setenv("SONDEL_SOURCE_DIR", SONDEL_SOURCE_DIR_DEFAULT, 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sondel-test-bus", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sondel-test-bus", 1);
  }
} GTestEnv;
} // namespace
